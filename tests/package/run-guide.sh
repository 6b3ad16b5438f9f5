#!/usr/bin/env bash
# Builds the first application of docs/guide.md, exactly as the guide prints it (its
# first C++ and CMake blocks), against a build tree installed into a temporary prefix,
# and checks the two runs the guide shows: the smoke shortcut passes, the family has
# its one failure. Keeps the guide's promise of an application in a few lines true.
# Usage: run-guide.sh BUILD_DIR GUIDE CXX_COMPILER [CXX_FLAGS]
set -euo pipefail
build=$1 guide=$2 cxx=$3 flags=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-guide-XXXXXX")
mkdir -p "$work/home" "$work/run" "$work/hello" && chmod 700 "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run QUEN_SOCKET=$work/run/quen/daemon.sock
unset QUEN_NO_AUTOSTART QUEN_DAEMON PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH
prefix=$work/prefix
trap '"$prefix/bin/quenctl" stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# The first fenced block of each language, without its fences.
block() { awk -v lang="$1" '$0 == "```" lang && !done { on = 1; next } on && $0 == "```" { on = 0; done = 1 } on' "$guide"; }
block cpp >"$work/hello/hello.cpp"
block cmake >"$work/hello/CMakeLists.txt"
grep -q 'app.main()' "$work/hello/hello.cpp" || { echo "no application found in $guide" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "install failed" >&2; exit 1; }
if ! cmake -S "$work/hello" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
       -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
       >"$work/build.log" 2>&1 ||
   ! cmake --build "$work/build" >>"$work/build.log" 2>&1; then
  cat "$work/build.log"
  echo "the guide's application does not build" >&2
  exit 1
fi

export PATH="$prefix/bin:/usr/bin:/bin" NO_COLOR=1
run() {  # EXPECTED_STATUS ARGS...
  local expected=$1 status=0; shift
  "$work/build/hello" "$@" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "hello $*: exit $status, expected $expected" >&2
    echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
    exit 1
  fi
}
run 0 --batch -t smoke
grep -q '^\[1/2\] answer  passed' "$work/out" && grep -q '^\[2/2\] concat  passed' "$work/out" ||
  { echo "smoke run:"; cat "$work/out"; exit 1; }
run 2 --batch -t hello
grep -q '^\[2/3\] halves  FAILED' "$work/out" &&
  grep -q '^3 selected: 2 passed, 1 failed, 0 skipped' "$work/out" ||
  { echo "family run:"; cat "$work/out"; exit 1; }
echo "guide application: ok"
