#!/usr/bin/env bash
# Runs the print server tests against private print servers: the fake
# printer (tools/fake-printer, $QZT_FAKE_PRINTER) records what reaches it,
# and two cupsd of our own, each in a temporary folder made 0755 (cupsd runs
# its socket backend as the user lp, which must reach the spooled files),
# listen on 127.0.0.1 only, with no browsing and no authentication, and hold
# a raw queue "Receipt" to the fake printer; the second refuses request bodies
# over 4 KiB. Both are stopped by their pids. When cupsd cannot start, the
# tests run with QZT_PRINT_SERVER_SKIP holding the reason and skip, and the
# script exits 77 (skipped, to CTest) when the program passed; with
# QZT_REQUIRE_SERVICES=1 (CI, which has the print server) it fails instead.
set -u
program="$1"; shift
args=("$@")
fake_printer="${QZT_FAKE_PRINTER:-}"

work=$(mktemp -d /tmp/qzt-print-server.XXXXXX)
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -CONT "$pid" 2>/dev/null
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

skip() {
  if [ "${QZT_REQUIRE_SERVICES:-}" = 1 ]; then
    echo "run_print_server_tests: $1 (QZT_REQUIRE_SERVICES=1 wants the tests run)" >&2
    exit 1
  fi
  QZT_PRINT_SERVER_SKIP="$1" "$program" "${args[@]}"
  status=$?
  [ "$status" -eq 0 ] && exit 77
  exit "$status"
}
fail() {
  echo "run_print_server_tests: $1" >&2
  exit 1
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Polls a command until it succeeds or the seconds run out.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

[ -x "$fake_printer" ] || fail "the fake printer is missing (QZT_FAKE_PRINTER=$fake_printer)"
command -v cupsd >/dev/null || skip "cupsd is not installed (scripts/install-deps installs cups)"
command -v lpadmin >/dev/null || skip "lpadmin is not installed (scripts/install-deps installs cups)"

mkdir -p "$work/printer"
"$fake_printer" "$work/printer" >"$work/printer.log" 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/printer/port" || fail "the fake printer did not start"
printer_port=$(cat "$work/printer/port")

# start_cupsd NAME [extra cupsd.conf lines]: prints "PORT PID" once it answers.
# add_queue PORT OUT: adds the raw queue "Receipt" on the fake printer.
add_queue() {
  CUPS_SERVER="127.0.0.1:$1" lpadmin -p Receipt -E -v "socket://127.0.0.1:$printer_port" \
    -m raw >"$2" 2>&1
}

start_cupsd() {
  local name=$1 extra=${2:-} dir="$work/$1" port
  mkdir -p "$dir"/{spool,tmp,state,cache,log,ppd,ssl}
  port=$(free_port)
  cat >"$dir/cupsd.conf" <<CONF
LogLevel warn
Listen 127.0.0.1:$port
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
WebInterface No
$extra
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
  cat >"$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
TempDir $dir/tmp
StateDir $dir/state
CacheDir $dir/cache
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
Printcap $dir/printcap
FileDevice No
CONF
  cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/cupsd.out" 2>&1 &
  local pid=$!
  pids+=("$pid")
  if ! wait_for 15 env CUPS_SERVER="127.0.0.1:$port" lpstat -r >/dev/null 2>&1; then
    echo "cupsd ($name) did not start: $(tail -3 "$dir/cupsd.out" "$dir/log/error_log" 2>/dev/null | tr '\n' ' ')" >"$work/why"
    return 1
  fi
  # A scheduler that has just answered lpstat can still refuse a connection
  # for a moment on a busy machine, so the queue is added with a few tries.
  if ! wait_for 10 add_queue "$port" "$dir/lpadmin.out"; then
    echo "lpadmin ($name) failed: $(tail -3 "$dir/lpadmin.out" | tr '\n' ' ')" >"$work/why"
    return 1
  fi
  echo "$port $pid" >"$work/$name.started"
}

start_cupsd main || skip "$(cat "$work/why")"
start_cupsd limited "LimitRequestBody 4096" || skip "$(cat "$work/why")"
read -r main_port main_pid <"$work/main.started"
read -r limited_port _ <"$work/limited.started"

QZT_PRINT_SERVER="127.0.0.1:$main_port" QZT_PRINT_SERVER_PID="$main_pid" \
  QZT_LIMITED_PRINT_SERVER="127.0.0.1:$limited_port" QZT_PRINTER_JOBS="$work/printer" \
  CUPS_SERVER="127.0.0.1:$main_port" "$program" "${args[@]}"
status=$?
if [ "$status" -ne 0 ]; then
  for dir in "$work/main" "$work/limited"; do
    echo "--- $dir/log/error_log" >&2
    tail -20 "$dir/log/error_log" >&2 2>/dev/null
  done
fi
exit "$status"
