#!/usr/bin/env bash
# Stress of the window shell's command bridge under a private X server: the
# test page sends bursts of calls (answered on the main thread and from
# workers) and of events, each burst followed by a pause in which WebKit lets
# its JavaScript context of the calls go. The program must answer every call
# as sent, live through the pauses and end normally. Prints "N passed,
# N failed"; exits 77 (skipped) without Xvfb, unless QZT_REQUIRE_SERVICES=1.
# With MIB, each round also has answers of MIB MiB made by the program, some
# with bytes that are not UTF-8, and a failure text of that size.
#
#   run_bridge_stress.sh path/to/qzt-shell-e2e [rounds [MIB]]
set -uo pipefail
driver=${1:?usage: run_bridge_stress.sh path/to/qzt-shell-e2e [rounds [MIB]]}
rounds=${2:-2}
mib=${3:-0}

if ! command -v Xvfb >/dev/null || ! command -v jq >/dev/null; then
  echo "run_bridge_stress: Xvfb or jq is not installed (scripts/install-deps installs them)" >&2
  [ "${QZT_REQUIRE_SERVICES:-}" = 1 ] && exit 1
  exit 77
fi

work=$(mktemp -d /tmp/qzt-bridge-stress.XXXXXX)
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1${2:+: $2}"; failed=$((failed + 1)); }
xvfb_pid="" app_pid="" ctl_open=0
cleanup() {
  [ "$ctl_open" -eq 1 ] && exec 7>&-
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  if [ -n "${QZT_E2E_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 60 test -s "$work/display" || { fail "x server" "$(tail -3 "$work/xvfb.log")"; finish; }
export DISPLAY=:$(head -1 "$work/display")

# The program, with its control pipe on standard input ("close main" ends it).
mkfifo "$work/ctl"
"$driver" --route "index.html?stress=$rounds&mib=$mib" <"$work/ctl" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
exec 7>"$work/ctl"
ctl_open=1
alive() { kill -0 "$app_pid" 2>/dev/null; }
report_ready() { grep -q '^E2E-REPORT ' "$work/app.out" || ! alive; }

# Each round is a 2 s burst and a 12 s pause.
if ! wait_for $((rounds * (14 + mib) + 60)) report_ready; then
  fail "the page reports" "no report in time: $(tail -3 "$work/app.err")"
  finish
fi
if ! alive; then
  wait "$app_pid"
  status=$?
  app_pid=""
  fail "the program lives through the bursts and pauses" \
    "ended with status $status: $(grep -v '^E2E-' "$work/app.out" | tail -2) $(tail -3 "$work/app.err")"
  finish
fi
pass "the program lives through the bursts and pauses"

report=$(grep -m1 '^E2E-REPORT ' "$work/app.out" | cut -d' ' -f2-)
error=$(jq -r '.stress.error // ""' <<<"$report")
answered=$(jq -r '.stress.answered // 0' <<<"$report")
wrong=$(jq -r '.stress.wrong // [] | join("; ")' <<<"$report")
events=$(jq -r '.stress.events // 0' <<<"$report")
if [ -z "$error" ] && [ "$answered" -gt 0 ] && [ -z "$wrong" ]; then
  pass "every call answered as sent ($answered answers, $events events)"
else
  fail "every call answered as sent" "${error:-$answered answers; wrong: $wrong}"
fi

echo "close main" >&7
if wait_for 60 sh -c "! kill -0 $app_pid 2>/dev/null"; then
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] && pass "closing main ends the program" ||
    fail "closing main ends the program" "status $status"
else
  fail "closing main ends the program" "still running"
fi
# A sanitizer build's reports count as critical.
if grep -qi "critical\|segmentation\|runtime error\|Sanitizer" "$work/app.err"; then
  fail "no critical messages" "$(grep -i -m3 "critical\|segmentation\|runtime error\|Sanitizer" "$work/app.err")"
else
  pass "no critical messages"
fi
finish
