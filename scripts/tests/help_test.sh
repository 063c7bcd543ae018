#!/usr/bin/env bash
# Every program and script a newcomer is pointed at answers --help with its
# usage (exit 0) and does nothing else, and refuses a bad argument with a
# message and exit status 2.
#   help_test.sh SOURCE_DIR QZT_DESKTOP FAKE_PRINTER SQLCIPHER_CHECK [BENCHMARK...]
# (an empty program path skips that program). The scripts run with stand-ins
# for cmake, ctest, apt-get, dpkg-query, sudo, npm and the X server first on
# PATH, each logging its call: after --help the log must be empty.
set -uo pipefail
source_dir=$1 desktop=$2 printer=$3 sqlcipher=$4
shift 4
work=$(mktemp -d /tmp/qzt-help-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check NAME EXPECTED-STATUS PATTERN COMMAND...: runs it (10 s at most) and
# checks the status and that its output (both streams) matches PATTERN.
check() {
  local name=$1 want=$2 pattern=$3 status=0
  shift 3
  (cd "$work/cwd" && timeout 10 "$@") >"$work/out" 2>&1 </dev/null || status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit $status, expected $want"
    sed 's/^/    /' "$work/out" | head -5
  elif ! grep -qE -- "$pattern" "$work/out"; then
    fail "$name: output does not match /$pattern/"
    sed 's/^/    /' "$work/out" | head -5
  fi
}

mkdir -p "$work/cwd" "$work/bin"
for tool in cmake ctest ninja apt-get dpkg-query sudo npm Xvfb dbus-daemon; do
  printf '#!/bin/bash\necho "%s $*" >>"%s/calls"\nexit 0\n' "$tool" "$work" >"$work/bin/$tool"
  chmod 0755 "$work/bin/$tool"
done
: >"$work/calls"
stubbed=(env PATH="$work/bin:$PATH" QZT_BUILD_DIR="$work/build")
nothing_called() {
  if [ -s "$work/calls" ]; then
    fail "$1 ran: $(tr '\n' ';' <"$work/calls")"
    : >"$work/calls"
  fi
}

# ---- the scripts
for script in build test run install-deps bench fetch-sqlcipher; do
  check "scripts/$script --help" 0 "^usage: scripts/$script" "${stubbed[@]}" bash "$source_dir/scripts/$script" --help
  nothing_called "scripts/$script --help"
done
for script in build test run bench; do
  check "scripts/$script --help names its knobs" 0 "QZT_BUILD_DIR" \
    "${stubbed[@]}" bash "$source_dir/scripts/$script" --help
done
check "scripts/test --help names CTEST_PARALLEL_LEVEL" 0 "CTEST_PARALLEL_LEVEL" \
  "${stubbed[@]}" bash "$source_dir/scripts/test" --help
check "scripts/build abc" 2 "not a cmake option" "${stubbed[@]}" bash "$source_dir/scripts/build" abc
check "scripts/test abc" 2 "takes no arguments" "${stubbed[@]}" bash "$source_dir/scripts/test" abc
check "scripts/install-deps abc" 2 "takes no arguments" "${stubbed[@]}" bash "$source_dir/scripts/install-deps" abc
check "scripts/bench abc" 2 "there is no benchmark abc" "${stubbed[@]}" bash "$source_dir/scripts/bench" abc
check "scripts/fetch-sqlcipher abc" 2 "usage:" "${stubbed[@]}" bash "$source_dir/scripts/fetch-sqlcipher" abc
nothing_called "the scripts' bad arguments"

measure=$source_dir/tools/measure-shell.sh
check "measure-shell.sh --help" 0 "^usage: tools/measure-shell.sh" "${stubbed[@]}" bash "$measure" --help
check "measure-shell.sh abc" 2 "runs is a whole number" "${stubbed[@]}" bash "$measure" abc
check "measure-shell.sh -5" 2 "unknown option" "${stubbed[@]}" bash "$measure" -5
check "measure-shell.sh 3 --bogus" 2 "unknown option" "${stubbed[@]}" bash "$measure" 3 --bogus
nothing_called "measure-shell.sh"

# ---- the programs
if [ -n "$desktop" ]; then
  check "qzt-desktop --help" 0 "^usage: qzt-desktop" env -u DISPLAY -u WAYLAND_DISPLAY "$desktop" --help
  check "qzt-desktop --version" 0 "^QZT Desktop [0-9]+\.[0-9]+\.[0-9]+$" \
    env -u DISPLAY -u WAYLAND_DISPLAY "$desktop" --version
fi
if [ -n "$printer" ]; then
  check "qzt-fake-printer --help" 0 "^usage: qzt-fake-printer" "$printer" --help
  check "qzt-fake-printer" 2 "give exactly one folder" "$printer"
  check "qzt-fake-printer --bogus" 2 "unknown option" "$printer" --bogus
  check "qzt-fake-printer missing folder" 2 "is not an existing folder" "$printer" "$work/none"
  [ ! -e "$work/cwd/--help" ] || fail "qzt-fake-printer --help made a file"
fi
if [ -n "$sqlcipher" ]; then
  check "qzt-sqlcipher-check --help" 0 "^usage: qzt-sqlcipher-check" "$sqlcipher" --help
  [ ! -e "$work/cwd/--help" ] || fail "qzt-sqlcipher-check --help made a database file"
  check "qzt-sqlcipher-check --bogus" 2 "unknown option" "$sqlcipher" --bogus
  check "qzt-sqlcipher-check" 2 "give one database file" "$sqlcipher"
  [ -z "$(ls -A "$work/cwd")" ] || fail "qzt-sqlcipher-check left $(ls -A "$work/cwd")"
fi
for bench in "$@"; do
  name=$(basename "$bench")
  check "$name --help" 0 "^usage: $name" "$bench" --help
  check "$name abc" 2 "^$name: " "$bench" abc
  check "$name -5" 2 "^$name: " "$bench" -5
done

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every --help and bad argument answered"
