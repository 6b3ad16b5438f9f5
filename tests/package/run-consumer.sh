#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, builds the consumer project against
# it once through the CMake package and once through pkg-config, and checks what
# both programs print. With "qt" it also builds an application with a Qt controller of
# its own against the Qt library, both ways, and runs it under the offscreen platform
# until a terminate over the bus ends it. Everything lives in one temporary folder,
# removed at the end.
# Usage: run-consumer.sh BUILD_DIR CONSUMER_SOURCE_DIR CXX_COMPILER [CXX_FLAGS [qt|no-qt]]
set -euo pipefail
build=$1 source=$2 cxx=$3 flags=${4:-} qt=${5:-no-qt}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-package-XXXXXX")
# The application consumer autostarts a bus daemon in this private folder; it is
# stopped again at the end.
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run QUEN_SOCKET=$work/run/quen/daemon.sock
unset QUEN_NO_AUTOSTART QUEN_DAEMON
stop_daemon() {
  if [ -f "$QUEN_SOCKET.pid" ]; then
    pid=$(cat "$QUEN_SOCKET.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      [ -d "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
      sleep 0.02
    done
  fi
}
trap 'stop_daemon; rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "install failed" >&2; exit 1; }

expected_out=$'tag=one\ntag=two\ncount=7\nleft=file\nleft=--tag'
expected_err=$'[WARNING] consumer done\n  2 lines'

check() {
  local name=$1 binary=$2 out err status=0
  out=$("$binary" --tag one -t two --count=7 file -- --tag 2>"$work/$name.err") || status=$?
  err=$(cat "$work/$name.err")
  if [ "$status" -ne 0 ] || [ "$out" != "$expected_out" ] || [ "$err" != "$expected_err" ]; then
    echo "$name consumer: exit $status" >&2
    echo "--- stdout"; echo "$out"; echo "--- expected"; echo "$expected_out"
    echo "--- stderr"; echo "$err"; echo "--- expected"; echo "$expected_err"
    exit 1
  fi
  # A bad option must fail through popt's message on the consumer's log.
  status=0
  "$binary" --nope 2>"$work/$name.bad" >/dev/null || status=$?
  if [ "$status" -ne 1 ] || [ "$(cat "$work/$name.bad")" != "[ERROR] --nope: unknown option" ]; then
    echo "$name consumer: bad option gave exit $status and:" >&2
    cat "$work/$name.bad" >&2
    exit 1
  fi
  # An application: batch run over a family, with the daemon that the installation
  # itself provides (the build tree's programs are not on PATH).
  status=0
  out=$(PATH=/usr/bin:/bin "$work/$name/consumer_app" --batch -t family 2>"$work/$name.app.err") || status=$?
  if [ "$status" -ne 0 ] || [ "$out" != $'ran first\nran second\n2 ran' ] ||
     [ "$(cat "$work/$name.app.err")" != "" ]; then
    echo "$name application consumer: exit $status" >&2
    echo "--- stdout"; echo "$out"; echo "--- stderr"; cat "$work/$name.app.err"
    exit 1
  fi
  echo "$name consumer: ok"
}

# The Qt application shows its window, says so in one line once its event loop runs,
# and ends with 0 when the installation's quenctl sends it a terminate, which reaches
# it through QuenQtC. The line is waited for with a deadline, never a pause.
check_qt() {
  local name=$1 binary=$2 line="" status=0 pid out
  local fifo=$work/$name.qt.out
  mkfifo "$fifo"
  # The terminate ends the process with exit() inside the event loop, with Qt's objects
  # still alive by design, so the sanitizer build's leak check is off for this child.
  QT_QPA_PLATFORM=offscreen PATH=/usr/bin:/bin ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
    "$binary" --graphical >"$fifo" 2>"$work/$name.qt.err" &
  pid=$!
  exec {out}<"$fifo"
  read -r -t 30 line <&"$out" || true
  if [ "$line" != "shown=1 bus=consumer-bus" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$name Qt consumer: no window, it said: $line" >&2
    cat "$work/$name.qt.err" >&2
    exit 1
  fi
  if ! "$prefix/bin/quenctl" terminate "$pid" >"$work/$name.ctl" 2>&1; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "$name Qt consumer: quenctl terminate failed:" >&2
    cat "$work/$name.ctl" >&2
    exit 1
  fi
  wait "$pid" || status=$?
  exec {out}<&-
  if [ "$status" -ne 0 ] || [ -s "$work/$name.qt.err" ]; then
    echo "$name Qt consumer: exit $status" >&2
    echo "--- stderr"; cat "$work/$name.qt.err"
    exit 1
  fi
  echo "$name Qt consumer: ok"
}

build_consumer() {
  local name=$1; shift
  if ! cmake -S "$source" -B "$work/$name" -DCMAKE_CXX_COMPILER="$cxx" \
         -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" "$@" \
         >"$work/$name.log" 2>&1 ||
     ! cmake --build "$work/$name" >>"$work/$name.log" 2>&1; then
    cat "$work/$name.log"
    echo "building the $name consumer failed" >&2
    exit 1
  fi
}

qt_option=-DORVANE_CONSUMER_QT=OFF
if [ "$qt" = qt ]; then qt_option=-DORVANE_CONSUMER_QT=ON; fi

# Nothing from the build tree or the environment may help find the package.
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH
build_consumer cmake -DCMAKE_PREFIX_PATH="$prefix" "$qt_option"
check cmake "$work/cmake/consumer"
if [ "$qt" = qt ]; then check_qt cmake "$work/cmake/consumer_qt"; fi

libdir=$(find "$prefix" -name orvane.pc -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || { echo "orvane.pc was not installed" >&2; exit 1; }
if [ "$qt" = qt ] && [ ! -f "$libdir/orvane-qt.pc" ]; then
  echo "orvane-qt.pc was not installed beside orvane.pc" >&2
  exit 1
fi
PKG_CONFIG_PATH=$libdir build_consumer pkgconfig -DORVANE_CONSUMER_PKGCONFIG=ON "$qt_option"
check pkgconfig "$work/pkgconfig/consumer"
if [ "$qt" = qt ]; then check_qt pkgconfig "$work/pkgconfig/consumer_qt"; fi
