#!/usr/bin/env bash
# End-to-end test of the window shell: starts its own X server (Xvfb) and
# window manager (openbox), runs the test build whose page drives the bridge,
# then checks windows, the print dialog, a screenshot pixel, the global
# shortcut and shut-down from outside. With the program itself given, it
# also checks that its shortcut, a screenshot-tour request and a second
# start (which ends with a message) bring a minimized main back with the
# focus. With the program's plug-ins test build
# given, it also answers and cancels the dialogs its page opens, sees a
# plug-in refused from `print`, and follows a restart and an exit with a
# code. Prints "N passed, N failed".
#
#   run_e2e.sh path/to/qzt-shell-e2e [path/to/qzt-desktop [path/to/qzt-plugins-e2e]]
set -uo pipefail

driver=${1:?usage: run_e2e.sh path/to/qzt-shell-e2e [path/to/qzt-desktop [path/to/qzt-plugins-e2e]]}
program=${2:-}
plugins=${3:-}

# Private folders for everything the test starts, the session bus below and
# the services it starts included, so no real profile is touched.
if [ -z "${QZT_E2E_WORK:-}" ]; then
  QZT_E2E_WORK=$(mktemp -d /tmp/qzt-e2e.XXXXXX)
  export QZT_E2E_WORK
fi
work=$QZT_E2E_WORK
export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# A private session bus, ended with this script, so nothing auto-launches one
# that outlives the test.
# The bus and the services it starts write to /dev/null; this script keeps
# its own output on fds 8 and 9.
if [ -z "${QZT_E2E_SESSION:-}" ] && command -v dbus-run-session >/dev/null; then
  export QZT_E2E_SESSION=1
  exec 8>&1 9>&2
  exec dbus-run-session -- bash "$0" "$@" >/dev/null 2>&1
fi
if [ -n "${QZT_E2E_SESSION:-}" ] && { true >&8; } 2>/dev/null; then
  exec 1>&8 2>&9 8>&- 9>&-
fi

passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1${2:+: $2}"; failed=$((failed + 1)); }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

xvfb_pid="" wm_pid="" app_pid="" bw_pid="" prog_pid="" plug_pid="" ctl_open=0
cleanup() {
  [ "$ctl_open" -eq 1 ] && exec 7>&-
  for pid in $app_pid $prog_pid $plug_pid $bw_pid $wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  if [ -n "${QZT_E2E_KEEP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

for tool in Xvfb openbox xdotool xprop import convert jq broadwayd; do
  if ! command -v "$tool" >/dev/null; then
    fail "tools" "$tool is missing (scripts/install-deps installs it)"
    finish
  fi
done

# Polls a command until it succeeds or the time (seconds) runs out. Waits
# for the machine (a window to map, a process to start or end) are long: a
# loaded 2-core machine can take many seconds for what takes one here.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

export GDK_BACKEND=x11 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

# The session bus, and so every service it starts, works in those folders.
if [ -n "${QZT_E2E_SESSION:-}" ]; then
  bus=$(timeout 30 dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus \
    /org/freedesktop/DBus org.freedesktop.DBus.GetConnectionUnixProcessID \
    string:org.freedesktop.DBus 2>/dev/null | awk '{ print $2 }')
  if [ -n "$bus" ] && tr '\0' '\n' <"/proc/$bus/environ" | grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"; then
    pass "the session bus uses the test's folders"
  else
    fail "the session bus uses the test's folders" "bus ${bus:-not found}"
  fi
fi

# The X server writes its display number to fd 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
if ! wait_for 60 test -s "$work/display"; then
  fail "x server" "Xvfb did not start: $(tail -3 "$work/xvfb.log")"
  finish
fi
export DISPLAY=:$(head -1 "$work/display")

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
wait_for 60 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
  fail "window manager" "openbox did not start"

# The program, with a control pipe on standard input ("open LABEL",
# "print LABEL", "close LABEL").
mkfifo "$work/ctl"
# glibc fills the memory the driver frees (no thread cache, which it would
# skip), so a window's data read after it was freed fails here, not by luck.
GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165 \
  "$driver" <"$work/ctl" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
exec 7>"$work/ctl"
ctl_open=1

# xdotool with a time limit: its --sync waits have none of their own.
xdo() { timeout 30 xdotool "$@"; }
out_has() { grep -q -- "$1" "$work/app.out"; }
out_count() { grep -c -- "$1" "$work/app.out"; }
alive() { kill -0 "$app_pid" 2>/dev/null; }
report_ready() { out_has '^E2E-REPORT ' || ! alive; }

if ! wait_for 170 report_ready || ! out_has '^E2E-REPORT '; then
  fail "page report" "no report; output: $(tail -5 "$work/app.out") $(tail -5 "$work/app.err")"
  finish
fi
children=$(pgrep -P "$app_pid" | tr '\n' ' ')

# The page's own checks.
report=$(grep -m1 '^E2E-REPORT ' "$work/app.out" | cut -d' ' -f2-)
expected=(answer echo_roundtrip failure_text invalid_utf8 dropped_reply unknown_command finishing_order bad_input
  csp_inline_blocked csp_header files_and_types spa_fallback navigation_refused print_window
  event_every_window event_one_window event_errors print_dialog set_title late_answer)
for name in "${expected[@]}"; do
  ok=$(jq -r --arg n "$name" '.checks[$n].ok // "missing"' <<<"$report")
  if [ "$ok" = "true" ]; then
    pass "page: $name"
  else
    fail "page: $name" "$(jq -r --arg n "$name" '.checks[$n].detail // "not reported"' <<<"$report")"
  fi
done

if grep -q "window main: refused to open http://127.0.0.1:47" "$work/app.err"; then
  pass "the shell refused the navigation off the origin"
else
  fail "the shell refused the navigation off the origin" "no log line"
fi

# Windows by their titles; the print window was renamed by the page.
main_id=$(xdo search --name '^QZT Desktop$' | head -1)
wait_for 30 sh -c "xdotool search --name 'Renamed\$' >/dev/null 2>&1"
print_id=$(xdo search --name 'Renamed$' | head -1)
[ -n "$main_id" ] && pass "main window found" || fail "main window found"
[ -n "$print_id" ] && pass "print window has its new title" || fail "print window has its new title"

geometry() { xdo getwindowgeometry "$1" | sed -n 's/.*Geometry: //p'; }
position() { xdo getwindowgeometry "$1" | sed -n 's/.*Position: \([0-9]*,[0-9]*\).*/\1/p'; }
[ "$(geometry "$main_id")" = "1366x820" ] && pass "main is 1366x820" ||
  fail "main is 1366x820" "$(geometry "$main_id")"
[ "$(geometry "$print_id")" = "520x780" ] && pass "print opened at the asked size" ||
  fail "print opened at the asked size" "$(geometry "$print_id")"

# The system print dialog the page asked for (it opens from an idle
# callback, so it may still be on its way); cancel it with Escape, pressed
# again while the dialog is not yet taking keys.
print_dialog_open() { xdotool search --onlyvisible --name '^Print$' >/dev/null 2>&1; }
print_dialog_gone() { ! xdotool search --name '^Print$' >/dev/null 2>&1; }
escape_print_dialog() {
  local id
  id=$(xdo search --onlyvisible --name '^Print$' | head -1)
  [ -n "$id" ] && xdo windowactivate --sync "$id" key Escape 2>/dev/null
  wait_for 2 print_dialog_gone
}
if wait_for 30 print_dialog_open; then
  pass "print dialog opened"
  if wait_for 30 escape_print_dialog; then
    pass "print dialog cancelled"
  else
    fail "print dialog cancelled"
  fi
else
  fail "print dialog opened"
fi

# A window closed while its print dialog is open takes the dialog with it:
# printing the view that is gone would crash the program.
echo "open doomed" >&7
echo "print doomed" >&7
if wait_for 30 print_dialog_open; then
  echo "close doomed" >&7
  if wait_for 30 print_dialog_gone && alive; then
    pass "closing a window cancels its print dialog"
  else
    fail "closing a window cancels its print dialog" "the dialog stayed open"
    wait_for 30 escape_print_dialog
  fi
else
  fail "closing a window cancels its print dialog" "no dialog: $(grep 'E2E-OPENED\|E2E-PRINT' "$work/app.out")"
fi

# A screenshot with main in front: its page paints rgb(32,160,96). Taken
# again until main has been raised and repainted over what lay on it.
pixel=""
shot_shows_page() {
  local mx my r g b
  xdo windowactivate --sync "$main_id" 2>/dev/null
  sleep 0.5
  import -window root "$work/shot.png"
  IFS=, read -r mx my <<<"$(position "$main_id")"
  pixel=$(convert "$work/shot.png" -format "%[pixel:p{$((mx + 900)),$((my + 600))}]" info:)
  read -r r g b <<<"$(sed 's/[^0-9,]//g; s/,/ /g' <<<"$pixel")"
  [ -n "${b:-}" ] && [ $((r - 32)) -le 4 ] && [ $((32 - r)) -le 4 ] && [ $((g - 160)) -le 4 ] &&
    [ $((160 - g)) -le 4 ] && [ $((b - 96)) -le 4 ] && [ $((96 - b)) -le 4 ]
}
if wait_for 30 shot_shows_page; then
  pass "screenshot shows the page"
else
  cp "$work/shot.png" /tmp/qzt-e2e-failed-shot.png
  fail "screenshot shows the page" "pixel $pixel (saved /tmp/qzt-e2e-failed-shot.png)"
fi

# A click that opens a window (a user gesture passes the pop-up blocker)
# reaches the shell, which refuses it.
xdo mousemove --window "$main_id" 30 15 click 1
if wait_for 30 out_has '^E2E-ACK main window.open:null' &&
  grep -q "window main: refused to open http://127.0.0.1:47" "$work/app.err" &&
  [ "$(grep -c "refused to open http://127.0.0.1:47" "$work/app.err")" -ge 2 ] &&
  ! xdo search --name '127.0.0.1' >/dev/null; then
  pass "window.open from a click is refused"
else
  fail "window.open from a click is refused" "$(grep E2E-ACK "$work/app.out" | tail -2)"
fi

# The window manager keeps main at its minimum size.
xdo windowsize "$main_id" 600 400
sleep 0.5
IFS=x read -r w h <<<"$(geometry "$main_id")"
[ "${w:-0}" -ge 1100 ] && [ "${h:-0}" -ge 680 ] && pass "main keeps its minimum size" ||
  fail "main keeps its minimum size" "${w}x${h}"

# The global shortcut brings a minimized main forward, once, with a press.
if out_has '^E2E-SHORTCUT-REGISTERED ok'; then pass "shortcut registered"; else fail "shortcut registered"; fi
iconic() { xprop -id "$main_id" WM_STATE | grep -q Iconic; }
xdo windowminimize --sync "$main_id"
wait_for 30 iconic && pass "main minimized" || fail "main minimized"
xdo key ctrl+shift+space
wait_for 30 out_has '^E2E-SHORTCUT released' || true
sleep 0.5
[ "$(out_count '^E2E-SHORTCUT pressed CommandOrControl+Shift+Space$')" = 1 ] &&
  pass "shortcut press reached the handler once" ||
  fail "shortcut press reached the handler once" "$(out_count '^E2E-SHORTCUT pressed')"
[ "$(out_count '^E2E-SHORTCUT released CommandOrControl+Shift+Space$')" = 1 ] &&
  pass "shortcut release reported once" || fail "shortcut release reported once"
wait_for 30 sh -c "! xprop -id $main_id WM_STATE | grep -q Iconic" && pass "shortcut unminimized main" ||
  fail "shortcut unminimized main"
wait_for 30 sh -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = $main_id ]" && pass "shortcut focused main" ||
  fail "shortcut focused main" "active $(xdo getactivewindow 2>/dev/null)"
wait_for 30 out_has '^E2E-ACK main qzt:global-orlenza' && pass "shortcut event reached the page" ||
  fail "shortcut event reached the page"

# A second program asking for the same key gets a reason, logs the warning
# and goes on.
timeout 120 "$driver" --exit-after-setup </dev/null >"$work/second.out" 2>"$work/second.err"
second_status=$?
if grep -q '\[warning\] global quick-capture shortcut unavailable: "CommandOrControl+Shift+Space" is already taken by another program' "$work/second.err"; then
  pass "a held shortcut gives the warning line"
else
  fail "a held shortcut gives the warning line" "$(tail -3 "$work/second.err")"
fi
[ "$second_status" -eq 0 ] && pass "the second program went on and ended normally" ||
  fail "the second program went on and ended normally" "status $second_status"

# A data folder that cannot be made (a file in its place) ends the shell
# with a message naming it, before the web view's sandbox is handed it.
mkdir -p "$work/file-data"
: >"$work/file-data/com.tarnviklabs.qzt.desktop.e2e"
XDG_DATA_HOME="$work/file-data" timeout 120 "$driver" --exit-after-setup </dev/null \
  >"$work/file-data.out" 2>"$work/file-data.err"
file_status=$?
if [ "$file_status" -eq 1 ] && grep -qF "couldn't start the window shell: The data folder \
$work/file-data/com.tarnviklabs.qzt.desktop.e2e can't be made: File exists (os error 17)" "$work/file-data.err"; then
  pass "a data folder that cannot be made ends the shell with its message"
else
  fail "a data folder that cannot be made ends the shell with its message" \
    "status $file_status: $(tail -3 "$work/file-data.err")"
fi

# On a display that is not X11 (here GTK's broadway backend) registering the
# shortcut answers a reason; start-up logs the warning and goes on.
broadwayd -u "$work/broadway-http" :5 >"$work/broadway.log" 2>&1 &
bw_pid=$!
if wait_for 30 grep -q "Listening on" "$work/broadway.log"; then
  GDK_BACKEND=broadway BROADWAY_DISPLAY=:5 timeout 120 "$driver" --exit-after-setup </dev/null \
    >"$work/broadway.out" 2>"$work/broadway.err"
  bw_status=$?
  if grep -q '\[warning\] global quick-capture shortcut unavailable: global shortcuts need an X11 display' \
    "$work/broadway.err" && [ "$bw_status" -eq 0 ]; then
    pass "a display that is not X11 gives the warning line"
  else
    fail "a display that is not X11 gives the warning line" "status $bw_status: $(tail -3 "$work/broadway.err")"
  fi
else
  fail "a display that is not X11 gives the warning line" "broadwayd did not start"
fi
kill "$bw_pid" 2>/dev/null && wait "$bw_pid" 2>/dev/null
bw_pid=""

# Closing main while print is open keeps the process; closing print ends it,
# although a worker is still calling into the shell and a call is unanswered.
echo "close main" >&7
wait_for 30 out_has '^E2E-CLOSED main ok' && pass "main closed from another thread" ||
  fail "main closed from another thread" "$(grep E2E-CLOSED "$work/app.out")"
sleep 1.5
if alive && xdo search --name 'Renamed$' >/dev/null; then
  pass "print keeps the process alive"
else
  fail "print keeps the process alive"
fi
xdo windowactivate --sync "$print_id" key alt+F4 2>/dev/null
if wait_for 60 sh -c "! kill -0 $app_pid 2>/dev/null"; then
  wait "$app_pid"
  status=$?
  app_pid=""
  [ "$status" -eq 0 ] && out_has '^E2E-EXIT 0' && pass "closing the last window ended the process" ||
    fail "closing the last window ended the process" "status $status"
else
  fail "closing the last window ended the process" "still running"
fi
# The web processes end by themselves once the program has gone.
children_gone() {
  for pid in $children; do kill -0 "$pid" 2>/dev/null && return 1; done
  return 0
}
wait_for 60 children_gone
leftover=""
for pid in $children; do kill -0 "$pid" 2>/dev/null && leftover="$leftover $pid"; done
[ -z "$leftover" ] && pass "no web process left behind" || fail "no web process left behind" "$leftover"

# The program itself, once the driver has let go of the shortcut: start-up
# registers it and starts the screenshot-tour watcher.
if [ -n "$program" ]; then
  "$program" </dev/null >"$work/program.out" 2>"$work/program.err" &
  prog_pid=$!
  prog_visible() { xdotool search --onlyvisible --name '^QZT Desktop$' >/dev/null 2>&1; }
  if wait_for 120 prog_visible; then
    prog_main=$(xdo search --onlyvisible --name '^QZT Desktop$' | head -1)
    pass "program: main window shown"
  else
    prog_main=""
    fail "program: main window shown" "$(tail -3 "$work/program.err")"
  fi
  prog_iconic() { xprop -id "$prog_main" WM_STATE | grep -q Iconic; }
  prog_back() {
    ! prog_iconic && [ "$(xdotool getactivewindow 2>/dev/null)" = "$prog_main" ]
  }
  if [ -n "$prog_main" ]; then
    xdo windowminimize --sync "$prog_main"
    wait_for 30 prog_iconic && pass "program: main minimized" || fail "program: main minimized"
    xdo key ctrl+shift+space
    if wait_for 30 prog_back; then
      pass "program: the shortcut brings main back with the focus"
    else
      held=$(grep -m1 unavailable "$work/program.err")
      fail "program: the shortcut brings main back with the focus" \
        "active $(xdo getactivewindow 2>/dev/null), main $prog_main${held:+; $held}"
    fi

    # A tour request in the data folder: taken within the watcher's period.
    request="$XDG_DATA_HOME/com.tarnviklabs.qzt.desktop/screenshot-tour.json"
    xdo windowminimize --sync "$prog_main"
    wait_for 30 prog_iconic && pass "program: main minimized again" ||
      fail "program: main minimized again"
    echo '{"copy_dir":null,"delay_ms":500}' >"$request.tmp" && mv "$request.tmp" "$request"
    wait_for 30 sh -c "[ ! -e '$request' ]" && pass "program: the tour request is taken" ||
      fail "program: the tour request is taken"
    wait_for 30 prog_back && pass "program: a tour request brings main back with the focus" ||
      fail "program: a tour request brings main back with the focus"

    # A second start on the same data folder ends with a message naming the
    # folder and brings the first one's main back with the focus.
    xdo windowminimize --sync "$prog_main"
    wait_for 30 prog_iconic && pass "program: main minimized for a second start" ||
      fail "program: main minimized for a second start"
    timeout 60 "$program" </dev/null >"$work/second.out" 2>"$work/second.err"
    second_status=$?
    second_text="QZT Desktop is already running with the data folder $XDG_DATA_HOME/com.tarnviklabs.qzt.desktop"
    if [ "$second_status" -eq 1 ] && grep -qF "$second_text" "$work/second.err"; then
      pass "program: a second start ends with status 1 and names the data folder"
    else
      fail "program: a second start ends with status 1 and names the data folder" \
        "status $second_status: $(tail -2 "$work/second.err")"
    fi
    wait_for 30 prog_back && pass "program: a second start brings main back with the focus" ||
      fail "program: a second start brings main back with the focus"

    xdo windowactivate --sync "$prog_main" key alt+F4 2>/dev/null
    if wait_for 60 sh -c "! kill -0 $prog_pid 2>/dev/null"; then
      wait "$prog_pid"
      prog_status=$?
      prog_pid=""
      [ "$prog_status" -eq 0 ] && pass "program: closing main ends it" ||
        fail "program: closing main ends it" "status $prog_status"
    else
      fail "program: closing main ends it" "still running"
    fi
  fi
  if grep -qi "critical\|segmentation" "$work/program.err"; then
    fail "program: no critical messages" \
      "$(grep -i -m3 "critical\|segmentation" "$work/program.err")"
  else
    pass "program: no critical messages"
  fi
fi

# The program's start-up and plug-ins with the plug-ins' page: a message
# dialog answered with Return, a confirm cancelled with Escape, a plug-in
# refused from `print`, then a restart (the same process, the same
# arguments) and an exit with code 3.
if [ -n "$plugins" ]; then
  "$plugins" --e2e-argument "two words" </dev/null >"$work/plugins.out" 2>"$work/plugins.err" &
  plug_pid=$!
  plug_has() { grep -q -- "$1" "$work/plugins.out"; }
  answer_dialog() {  # title, key
    local id=""
    wait_for 60 sh -c "xdotool search --onlyvisible --name '^$1\$' >/dev/null 2>&1" &&
      id=$(xdo search --onlyvisible --name "^$1\$" | head -1)
    [ -n "$id" ] && xdo windowactivate --sync "$id" key "$2" 2>/dev/null
  }
  if wait_for 120 plug_has '^E2E-DIALOG-OPEN message' && answer_dialog 'QZT e2e message' Return; then
    pass "plug-ins: a message dialog shown over main"
  else
    fail "plug-ins: a message dialog shown over main" "$(tail -3 "$work/plugins.err")"
  fi
  first_children=$(pgrep -P "$plug_pid" | tr '\n' ' ')
  if wait_for 60 plug_has '^E2E-DIALOG-OPEN confirm' && answer_dialog 'QZT e2e confirm' Escape; then
    pass "plug-ins: a confirm dialog shown over main"
  else
    fail "plug-ins: a confirm dialog shown over main"
  fi
  # The first life's web processes end and are reaped by the second.
  first_gone() {
    local pid
    for pid in $first_children; do
      [ -e "/proc/$pid" ] && return 1
    done
    return 0
  }
  if wait_for 120 plug_has '^E2E-SECOND-LIFE' && [ -n "$first_children" ] && wait_for 60 first_gone; then
    pass "plug-ins: the first life's web processes are gone after the restart"
  else
    fail "plug-ins: the first life's web processes are gone after the restart" \
      "first life: ${first_children:-none seen}; $(for p in $first_children; do
        awk '{ printf "%s:%s ", $1, $3 }' /proc/$p/stat 2>/dev/null; done)"
  fi
  touch "$XDG_DATA_HOME/qzt-plugins-e2e-go"
  if wait_for 120 sh -c "! kill -0 $plug_pid 2>/dev/null"; then
    wait "$plug_pid"
    plug_status=$?
    plug_pid=""
    [ "$plug_status" -eq 3 ] && pass "plug-ins: the exit code reaches the process" ||
      fail "plug-ins: the exit code reaches the process" "status $plug_status"
  else
    fail "plug-ins: the exit code reaches the process" "still running"
  fi
  plug_report=$(grep -m1 '^E2E-REPORT ' "$work/plugins.out" | cut -d' ' -f2-)
  for name in plugin_from_main unlisted_plugin_refused refused_from_print message_dialog_answered \
    confirm_cancelled; do
    ok=$(jq -r --arg n "$name" '.checks[$n].ok // "missing"' <<<"${plug_report:-{\}}")
    if [ "$ok" = "true" ]; then
      pass "plug-ins page: $name"
    else
      fail "plug-ins page: $name" "$(jq -r --arg n "$name" '.checks[$n].detail // "not reported"' <<<"${plug_report:-{\}}")"
    fi
  done
  pids=$(sed -n 's/^E2E-PID \([0-9]*\) life .*/\1/p' "$work/plugins.out" | sort -u | wc -l)
  lives=$(grep -c '^E2E-PID ' "$work/plugins.out")
  args=$(grep '^E2E-ARGS ' "$work/plugins.out" | sort -u)
  if [ "$lives" -eq 2 ] && [ "$pids" -eq 1 ] && [ "$args" = "E2E-ARGS --e2e-argument two words" ] &&
    plug_has '^E2E-SECOND-LIFE'; then
    pass "plug-ins: a restart runs the program again in place with its arguments"
  else
    fail "plug-ins: a restart runs the program again in place with its arguments" \
      "$(grep '^E2E-PID\|^E2E-ARGS' "$work/plugins.out" | tr '\n' ' ')"
  fi
  if grep -qi "critical\|segmentation" "$work/plugins.err"; then
    fail "plug-ins: no critical messages" "$(grep -i -m3 "critical\|segmentation" "$work/plugins.err")"
  else
    pass "plug-ins: no critical messages"
  fi
fi

if grep -qi "critical\|segmentation" "$work/app.err"; then
  fail "no critical messages" "$(grep -i -m3 "critical\|segmentation" "$work/app.err")"
else
  pass "no critical messages"
fi
finish
