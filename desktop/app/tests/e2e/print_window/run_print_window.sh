#!/usr/bin/env bash
# Smoke test of the print window on the real shell under a private X server:
# a page shown while the window is closed opens it at its size and draws the
# job (the page's own script does not run), without the print dialog; a second
# page retitles the same window, replaces the drawing and opens the dialog.
# Prints "N passed, N failed".
#
#   run_print_window.sh path/to/qzt-print-window-smoke
set -uo pipefail
driver=${1:?usage: run_print_window.sh path/to/qzt-print-window-smoke}

work=$(mktemp -d /tmp/qzt-print-window.XXXXXX)
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1${2:+: $2}"; failed=$((failed + 1)); }
xvfb_pid="" wm_pid="" app_pid="" ctl_open=0
cleanup() {
  [ "$ctl_open" -eq 1 ] && exec 7>&-
  for pid in $app_pid $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

for tool in Xvfb openbox xprop xdotool import convert; do
  command -v "$tool" >/dev/null || { fail "tools" "$tool is missing (scripts/install-deps installs it)"; finish; }
done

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
wait_for 90 test -s "$work/display" || { fail "x server" "$(tail -3 "$work/xvfb.log")"; finish; }
export DISPLAY=:$(head -1 "$work/display")
# A window manager, so the dialog can be given the focus and dismissed.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wait_for 90 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
  fail "window manager" "openbox did not start"

mkfifo "$work/ctl"
"$driver" <"$work/ctl" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
exec 7>"$work/ctl"
ctl_open=1

xdo() { timeout 30 xdotool "$@"; }
window_named() { xdo search --name "$1" 2>/dev/null | head -1; }
has_window() { [ -n "$(window_named "$1")" ]; }
# The colour of the window's pixel at x,y on a screenshot, as "r g b".
pixel_of() {
  local id=$1 x=$2 y=$3 wx wy
  IFS=, read -r wx wy <<<"$(xdo getwindowgeometry "$id" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p')"
  import -window root "$work/shot.png"
  convert "$work/shot.png" -format "%[pixel:p{$((wx + x)),$((wy + y))}]" info: |
    sed 's/[^0-9,]//g; s/,/ /g'
}
near() {  # near "r g b" R G B
  local r g b
  read -r r g b <<<"$1"
  [ -n "${b:-}" ] && [ $((r - $2)) -le 6 ] && [ $(($2 - r)) -le 6 ] && [ $((g - $3)) -le 6 ] &&
    [ $(($3 - g)) -le 6 ] && [ $((b - $4)) -le 6 ] && [ $(($4 - b)) -le 6 ]
}
painted() { near "$(pixel_of "$1" 250 300)" "$2" "$3" "$4"; }

wait_for 150 has_window '^QZT Desktop$' || { fail "main window" "$(tail -3 "$work/app.err")"; finish; }
pass "main window"

echo "show 1" >&7
if wait_for 90 has_window 'Smoke one$'; then
  print_id=$(window_named 'Smoke one$')
  pass "the print window opens with the job's title"
  size=$(xdo getwindowgeometry "$print_id" | sed -n 's/.*Geometry: //p')
  [ "$size" = "500x700" ] && pass "at the asked size" || fail "at the asked size" "$size"
  if wait_for 90 painted "$print_id" 20 120 200; then
    pass "the job's page is drawn and its script did not run"
  else
    cp "$work/shot.png" /tmp/qzt-print-window-failed.png
    fail "the job's page is drawn and its script did not run" \
      "pixel $(pixel_of "$print_id" 250 300) (saved /tmp/qzt-print-window-failed.png)"
  fi
  sleep 1
  has_window '^Print$' && fail "no dialog for a job that does not ask" || pass "no dialog for a job that does not ask"
else
  fail "the print window opens with the job's title" "$(tail -3 "$work/app.out") $(tail -3 "$work/app.err")"
  finish
fi

echo "show 2" >&7
if wait_for 90 has_window 'Smoke two$'; then
  pass "the open window takes the next job's title"
  [ "$(window_named 'Smoke two$')" = "$print_id" ] && pass "the same window" || fail "the same window"
else
  fail "the open window takes the next job's title"
fi
if wait_for 90 has_window '^Print$'; then
  pass "the job opens the print dialog"
  xdo windowactivate --sync "$(window_named '^Print$')" key Escape 2>/dev/null
  wait_for 90 sh -c "! xdotool search --name '^Print\$' >/dev/null" && pass "dialog cancelled" ||
    fail "dialog cancelled"
else
  fail "the job opens the print dialog" "$(grep -i print "$work/app.err" | tail -3)"
fi
if wait_for 90 painted "$print_id" 200 120 20; then
  pass "the next job replaces the drawing"
else
  fail "the next job replaces the drawing" "pixel $(pixel_of "$print_id" 250 300)"
fi
grep -q '^E2E-SHOWN 1 ok$' "$work/app.out" && grep -q '^E2E-SHOWN 2 ok$' "$work/app.out" &&
  pass "both jobs were shown" || fail "both jobs were shown" "$(grep E2E-SHOWN "$work/app.out")"

if grep -qi "critical\|segmentation" "$work/app.err"; then
  fail "no critical messages" "$(grep -i -m3 "critical\|segmentation" "$work/app.err")"
else
  pass "no critical messages"
fi
finish
