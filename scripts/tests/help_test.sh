#!/usr/bin/env bash
# Every program and script the README names answers --help with its usage
# (exit 0) and does nothing else, and refuses a bad argument with a message
# and exit status 2.
#   help_test.sh SOURCE_DIR [NAME=PATH...]
# The names are read from README.md: every scripts/<name>, .ci/run,
# tools/<name>.sh, qzt-<name> and qzt_<name>_bench it names, and the
# qzt_<name>_bench of every tools/bench/<name>_bench.cpp (the README names
# them by that rule). A program is found among the NAME=PATH pairs (the
# build's executables); one this build does not make is skipped, saying in
# which configuration it is built. The scripts run with stand-ins for cmake,
# ctest, apt-get, dpkg-query, sudo, npm, the X server, the bus and the
# keyring first on PATH, each logging its call; the programs without a
# display or a session bus. After --help the log must be empty, and neither
# the working folder nor the data folder may hold anything new.
set -uo pipefail
source_dir=$1
shift
declare -A path_of=()
for pair in "$@"; do path_of[${pair%%=*}]=${pair#*=}; done
work=$(mktemp -d /tmp/qzt-help-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ---- what the README names
readme_names() {
  {
    grep -oE '(^|[^A-Za-z0-9_./-])(scripts/[a-z-]+|\.ci/run|tools/[a-z-]+\.sh)' "$source_dir/README.md" |
      sed -E 's/^[^A-Za-z0-9_./-]//'
    # A qzt- name with an extension is a file (qzt-desktop.log), not a program.
    grep -oE 'qzt-[a-z0-9-]+(\.[a-z]+)?' "$source_dir/README.md" | grep -v '\.'
    grep -oE 'qzt_[a-z_]+_bench' "$source_dir/README.md"
    for source in "$source_dir"/tools/bench/*_bench.cpp; do echo "qzt_$(basename "$source" .cpp)"; done
  } | grep -vx 'scripts/tests' | sort -u
}

# Names of the qzt- form that are no programs.
declare -A not_a_program=(
  [qzt-printer]="the fake printer's folder in the walk"
  [qzt-sync]="the sync thread's name"
  [qzt-sql-backup]="the backup thread's name and event"
)
# The configurations that build a program only some builds make.
declare -A built_with=(
  [qzt-desktop]="QZT_WITH_GUI=ON"
  [qzt-bare-webview]="QZT_WITH_GUI=ON"
  [qzt-shell-e2e]="QZT_WITH_GUI=ON and QZT_BUILD_TESTS=ON"
  [qzt-plugins-e2e]="QZT_WITH_GUI=ON and QZT_BUILD_TESTS=ON"
  [qzt-command-list]="QZT_WITH_GUI=ON and QZT_DEV_PAGE=ON (scripts/run --dev-page)"
)

# The bad arguments of each, one a line: the argument, a tab, what the
# message must match. None: it hands every other argument on (the README
# says so of qzt-desktop and scripts/run).
bad_arguments() {
  case $1 in
    scripts/build)
      printf 'abc\tnot a cmake option\n--bogus\tnot a cmake option\n-DNOVALUE\tnot a cmake option\n' ;;
    scripts/test | scripts/install-deps | .ci/run) printf 'abc\ttakes no arguments\n' ;;
    scripts/bench) printf 'abc\tthere is no benchmark abc\n' ;;
    scripts/fetch-sqlcipher) printf 'abc\tunknown argument "abc"\n--unpack\t--unpack needs a folder\n' ;;
    tools/measure-shell.sh) printf 'abc\truns is a whole number\n-5\tunknown option\n' ;;
    scripts/run | qzt-desktop) ;;
    qzt-fake-cloud) printf -- '--bogus\tunknown argument "--bogus"\n' ;;
    qzt-fake-printer | qzt-sqlcipher-check | qzt-shell-e2e | qzt-command-list)
      printf -- '--bogus\tunknown option "--bogus"\n' ;;
    qzt-bare-webview) printf 'abc\ttakes no arguments\n' ;;
    qzt-plugins-e2e) printf -- '--route\t--route needs a route\n' ;;
    qzt_*_bench) printf 'abc\t^%s: \n-5\t^%s: \n' "$1" "$1" ;;
    *) return 1 ;;
  esac
}

# ---- running them
mkdir -p "$work/cwd" "$work/bin" "$work/data" "$work/cache"
for tool in cmake ctest ninja apt-get dpkg-query sudo npm Xvfb dbus-daemon dbus-send \
  gnome-keyring-daemon xdotool import; do
  printf '#!/bin/bash\necho "%s $*" >>"%s/calls"\nexit 0\n' "$tool" "$work" >"$work/bin/$tool"
  chmod 0755 "$work/bin/$tool"
done
: >"$work/calls"
# Nothing reaches the real build folder, cache, data folder or display.
isolated=(env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS PATH="$work/bin:$PATH"
  QZT_BUILD_DIR="$work/build" QZT_CACHE_DIR="$work/cache" XDG_DATA_HOME="$work/data")

# check NAME EXPECTED-STATUS PATTERN COMMAND...: runs it (25 s at most, room for a
# loaded machine yet short of a wait for a window) and
# checks the status and that its output (both streams) matches PATTERN.
check() {
  local name=$1 want=$2 pattern=$3 status=0
  shift 3
  (cd "$work/cwd" && timeout 25 "$@") >"$work/out" 2>&1 </dev/null || status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit $status, expected $want"
    sed 's/^/    /' "$work/out" | head -5
  elif ! grep -qE -- "$pattern" "$work/out"; then
    fail "$name: output does not match /$pattern/"
    sed 's/^/    /' "$work/out" | head -5
  fi
}
# Fails when a stand-in was called or a file was left since the last check.
did_nothing() {
  if [ -s "$work/calls" ]; then
    fail "$1 ran: $(tr '\n' ';' <"$work/calls")"
    : >"$work/calls"
  fi
  local left
  left=$(find "$work/cwd" "$work/data" "$work/cache" -mindepth 1 -maxdepth 1 -printf '%P ')
  if [ -n "$left" ]; then
    fail "$1 left files: $left"
    find "$work/cwd" "$work/data" "$work/cache" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
  fi
}

checked=0
names=$(readme_names)
for name in $names; do
  if [ -n "${not_a_program[$name]:-}" ]; then
    continue
  fi
  if ! arguments=$(bad_arguments "$name"); then
    fail "the README names $name, which this test does not know: give it its bad arguments"
    continue
  fi
  case $name in
    scripts/* | .ci/* | tools/*) command=(bash "$source_dir/$name") ;;
    *)
      if [ -z "${path_of[$name]:-}" ]; then
        echo "skipped: $name, which this build does not make (built with ${built_with[$name]:-QZT_BUILD_BENCH=ON})"
        continue
      fi
      if [ ! -x "${path_of[$name]}" ]; then
        fail "$name is not built (${path_of[$name]}): build everything first (scripts/build)"
        continue
      fi
      command=("${path_of[$name]}")
      ;;
  esac
  checked=$((checked + 1))
  check "$name --help" 0 "^usage: $name( |$)" "${isolated[@]}" "${command[@]}" --help
  did_nothing "$name --help"
  while IFS=$'\t' read -r argument pattern; do
    [ -n "$argument" ] || continue
    check "$name $argument" 2 "$pattern" "${isolated[@]}" "${command[@]}" "$argument"
    did_nothing "$name $argument"
  done <<<"$arguments"
done
for name in scripts/run .ci/run tools/measure-shell.sh qzt-desktop qzt-fake-cloud qzt-fake-printer; do
  grep -qx -- "$name" <<<"$names" || fail "the README no longer names $name"
done

# ---- more of what the scripts and programs promise
for script in build test run bench; do
  check "scripts/$script --help names its knobs" 0 "QZT_BUILD_DIR" \
    "${isolated[@]}" bash "$source_dir/scripts/$script" --help
done
check "scripts/test --help names CTEST_PARALLEL_LEVEL" 0 "CTEST_PARALLEL_LEVEL" \
  "${isolated[@]}" bash "$source_dir/scripts/test" --help
check "measure-shell.sh 3 --bogus" 2 "unknown option" "${isolated[@]}" bash "$source_dir/tools/measure-shell.sh" 3 --bogus
did_nothing "the scripts' other arguments"

desktop=${path_of[qzt-desktop]:-}
if [ -n "$desktop" ]; then
  check "qzt-desktop --version" 0 "^QZT Desktop [0-9]+\.[0-9]+\.[0-9]+$" "${isolated[@]}" "$desktop" --version
  did_nothing "qzt-desktop --version"
  # scripts/run hands the program's own answers on, once built, without a
  # display of its own: the stand-in build folder holds the program.
  gtk_dir=$work/build/desktop/app/src/app/platform/gtk
  mkdir -p "$gtk_dir" && ln -s "$desktop" "$gtk_dir/qzt-desktop"
  for argument in --version --dev-page\ --help; do
    # shellcheck disable=SC2086
    check "scripts/run $argument" 0 "^(QZT Desktop [0-9.]+|usage: qzt-desktop)" \
      "${isolated[@]}" bash "$source_dir/scripts/run" $argument
    if grep -qE '^(Xvfb|dbus-daemon|xdotool|gnome-keyring-daemon)' "$work/calls"; then
      fail "scripts/run $argument started a display: $(tr '\n' ';' <"$work/calls")"
    fi
    : >"$work/calls"
  done
  rm -rf "$work/build"
fi
printer=${path_of[qzt-fake-printer]:-}
if [ -n "$printer" ]; then
  check "qzt-fake-printer" 2 "give exactly one folder" "$printer"
  check "qzt-fake-printer missing folder" 2 "is not an existing folder" "$printer" "$work/none"
  check "qzt-fake-printer --stop-after 0" 2 "needs a number of seconds" "$printer" --stop-after 0 "$work/cwd"
  # Ending by itself, it says so.
  mkdir -p "$work/printer"
  check "qzt-fake-printer --stop-after 1" 0 "^qzt-fake-printer: stopped by itself after 1 s" \
    "$printer" --stop-after 1 "$work/printer"
  [ -s "$work/printer/port" ] || fail "qzt-fake-printer --stop-after 1 wrote no port"
  rm -rf "$work/printer"
fi
sqlcipher=${path_of[qzt-sqlcipher-check]:-}
if [ -n "$sqlcipher" ]; then
  check "qzt-sqlcipher-check" 2 "give one database file" "$sqlcipher"
fi
command_list=${path_of[qzt-command-list]:-}
if [ -n "$command_list" ]; then
  check "qzt-command-list" 2 "give one file" "$command_list"
fi
did_nothing "the programs' other arguments"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "every --help and bad argument answered ($checked programs and scripts)"
