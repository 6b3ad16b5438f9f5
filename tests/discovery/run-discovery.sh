#!/usr/bin/env bash
# Configures the consumer project against this build's discovery module, then against
# an installed package, and checks what CTest lists (-N, by label) and runs. The tests'
# bus daemon lives in a private folder, stopped at the end; the listing's own daemon is
# the module's business, and a quenctl wrapper records that the module stopped it.
# Usage: run-discovery.sh BUILD_DIR CONSUMER_SOURCE_DIR DISCOVERY_MODULE
set -euo pipefail
build=$1 source=$2 module=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-discovery-XXXXXX")
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run QUEN_SOCKET=$work/run/quen/daemon.sock
unset QUEN_NO_AUTOSTART QUEN_DAEMON TEST_TOTAL_SHARDS TEST_SHARD_INDEX CI_NODE_TOTAL CI_NODE_INDEX
stop_daemon() {
  [ -f "$QUEN_SOCKET.pid" ] && "$build/bin/quenctl" stop >/dev/null 2>&1 || true
}
trap 'stop_daemon; rm -rf "$work"' EXIT

fail() { echo "discovery: $*" >&2; exit 1; }

# Records each call and its status, and passes it on to the real quenctl.
cat >"$work/quenctl" <<WRAPPER
#!/usr/bin/env bash
status=0
"$build/bin/quenctl" "\$@" >/dev/null 2>&1 || status=\$?
echo "\$* -> \$status" >>"$work/quenctl.log"
exit \$status
WRAPPER
chmod +x "$work/quenctl"

# The names that `ctest -N` lists for a label, one per line, in order.
names() { (cd "$1" && ctest -N -L "$2") | sed -n 's/^ *Test *#[0-9]*: //p'; }

expect() {
  local what=$1 got=$2 want=$3
  [ "$got" = "$want" ] || { echo "--- got"; echo "$got"; echo "--- expected"; echo "$want"; fail "$what"; }
}

check_tree() {
  local tree=$1
  expect "ctest -N -L arithmetic" "$(names "$tree" arithmetic)" \
"group.arithmetic.addition
group.arithmetic.division
test.arithmetic.division.divide-rounding
test.arithmetic.addition.add-small
test.arithmetic.addition.add-large
test.arithmetic.division.divide-exact"
  # The tests come in the selection's breadth-first order: divide-rounding, selected
  # itself, before the tests of the shortcut smoke.
  # A group carries the shortcuts that hold all of it, a test those that hold it.
  expect "ctest -N -L smoke" "$(names "$tree" '^smoke$')" \
"group.arithmetic.addition
group.text.strings
group.scripting.perl
group.scripting.tov
test.arithmetic.addition.add-small
test.arithmetic.addition.add-large
test.arithmetic.division.divide-exact
test.text.strings.reverse
test.text.strings.upper"
  expect "ctest -N -L scripting" "$(names "$tree" scripting)" "group.scripting.perl
group.scripting.tov"
}

# 1. The module of this source tree, with the build's own programs.
cmake -S "$source" -B "$work/tree" -DORVANE_DISCOVERY_MODULE="$module" \
  -DORVANE_CONSUMER_DEMO="$build/bin/orvane-demo" -DORVANE_CONSUMER_QUENCTL="$work/quenctl" \
  >"$work/tree.log" 2>&1 || { cat "$work/tree.log"; fail "configuring against the source tree failed"; }
check_tree "$work/tree"
expect "the listing's daemon was stopped" "$(sort -u "$work/quenctl.log")" "stop -> 0"
[ ! -e "$work/tree/orvane-demo_discovery1" ] && [ ! -e "$work/tree/orvane-demo_discovery2" ] || fail "the listing's bus folder was left behind"

# The tests run, side by side, and write their JUnit files; the failing test fails.
status=0
(cd "$work/tree" && ctest -j4 -L '^(addition|strings)$' --output-on-failure) >"$work/run.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/run.log"; fail "ctest -L addition|strings failed"; }
for name in group.arithmetic.addition group.text.strings; do
  [ -s "$work/tree/junit/$name.xml" ] || fail "no JUnit file for $name"
done
status=0
(cd "$work/tree" && ctest -R '^test\.arithmetic\.division\.divide-rounding$') >"$work/fail.log" 2>&1 || status=$?
[ "$status" -ne 0 ] || { cat "$work/fail.log"; fail "the failing demo test passed under ctest"; }

# 2. An installed package: find_package(Orvane) brings the function and quenctl.
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "install failed"; }
unset CMAKE_PREFIX_PATH
cmake -S "$source" -B "$work/package" -DORVANE_CONSUMER_PACKAGE=ON -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DORVANE_CONSUMER_DEMO="$work/prefix/bin/orvane-demo" \
  >"$work/package.log" 2>&1 || { cat "$work/package.log"; fail "configuring against the package failed"; }
PATH=/usr/bin:/bin check_tree "$work/package"
echo "discovery: ok"
