#!/usr/bin/env bash
# Measures the window shell under a private Xvfb:
#  - time from process start to the page's first frame (the page's second
#    requestAnimationFrame reaching native code), warm, N runs each, taken in
#    turn in the same run and the same environment for:
#      bare     a bare WebKitGTK window (tools/bare-webview), the yardstick;
#      shell    the shell alone with its test page (qzt-shell-e2e);
#      program  the program's own start-up, dispatcher and plug-ins with the
#               plug-ins' test page (qzt-plugins-e2e);
#    and the program's and the shell's ratio to the bare window;
#  - median round trips of 1,000 sequential calls, timed natively as the gap
#    between consecutive arrivals: `app_info` on the shell, and on the
#    program `app_info` (answered on the main thread), `web_session` (a
#    program command with a job), and the plug-in commands
#    `plugin:autostart|is_enabled` (one stat) and `plugin:fs|exists` (the
#    path resolved and checked, then a stat), both jobs;
#  - the proportional set size (PSS) of qzt-desktop and its WebKit processes
#    together, 3 s after start with `main` open.
#
#   tools/measure-shell.sh [runs] [driver options]   (default 7 runs; builds nothing:
#   run scripts/build first; --no-sandbox measures the shell without the web process sandbox)
# Extra environment (for example WEBKIT_DISABLE_DMABUF_RENDERER=0) is passed on.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: tools/measure-shell.sh [runs] [--no-sandbox]
Measures the window shell under a private X server: start to first frame (a bare
WebKitGTK window, the shell, the program; warm, `runs` of each, default 7), the
median round trip of 1,000 calls, and the program's memory (PSS). Builds nothing:
it needs qzt-desktop, qzt-shell-e2e, qzt-plugins-e2e and qzt-bare-webview
(QZT_BUILD_TARGETS="qzt-desktop qzt-shell-e2e qzt-plugins-e2e qzt-bare-webview" scripts/build).
  --no-sandbox  measure the shell without the web process sandbox
Reads QZT_BUILD_DIR (default build); other environment (WEBKIT_...) is passed on.
USAGE
}
case "${1:-}" in
  --help) usage; exit 0 ;;
esac
runs=7
if [ $# -gt 0 ] && [[ $1 != -* ]]; then
  if ! [[ $1 =~ ^[1-9][0-9]*$ ]]; then
    echo "measure-shell: runs is a whole number of at least 1, not \"$1\"" >&2
    usage >&2
    exit 2
  fi
  runs=$1
  shift
fi
for option in "$@"; do
  if [ "$option" != --no-sandbox ]; then
    echo "measure-shell: unknown option \"$option\"" >&2
    usage >&2
    exit 2
  fi
done
build_dir=${QZT_BUILD_DIR:-build}
gtk_dir=$build_dir/desktop/app/src/app/platform/gtk
driver=$gtk_dir/qzt-shell-e2e
program=$gtk_dir/qzt-desktop
plugins=$gtk_dir/qzt-plugins-e2e
bare=$gtk_dir/qzt-bare-webview
for exe in "$driver" "$program" "$plugins" "$bare"; do
  [ -x "$exe" ] || { echo "measure-shell: $exe is not built (scripts/build)"; exit 1; }
done

work=$(mktemp -d /tmp/qzt-measure.XXXXXX)
xvfb_pid="" bus_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $bus_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.02
  done
}

export XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export XDG_RUNTIME_DIR=$work/runtime GDK_BACKEND=x11 NO_AT_BRIDGE=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
wait_for 15 test -s "$work/display"
export DISPLAY=:$(head -1 "$work/display")
# A private session bus, stopped by its pid at the end; not forked, so it
# also ends when the script's process group is killed.
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" 2>/dev/null &
bus_pid=$!
wait_for 5 test -s "$work/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

# PSS in kB of a process and all its descendants.
pss_tree() {
  local total=0 pid
  for pid in "$1" $(descendants "$1"); do
    local kb
    kb=$(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
pss_detail() {
  local pid
  for pid in "$1" $(descendants "$1"); do
    printf '%s=%sMB ' "$(tr -d '\0' <"/proc/$pid/comm")" \
      "$(awk '/^Pss:/ { printf "%d", $2 / 1024 }' "/proc/$pid/smaps_rollup" 2>/dev/null)"
  done
}

# Ends the program started last and waits for it.
stop_app() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Starts one kind, waits for its first frame (and, for the drivers, their
# round trips) and sets `frame_ms` and `rtts` (the medians in the order timed).
one_run() {
  local kind=$1
  shift
  rm -f "$work/out" "$XDG_DATA_HOME/qzt-plugins-e2e-life"
  local start done_line frame
  start=$(date +%s%N)
  case $kind in
    bare) "$bare" </dev/null >"$work/out" 2>"$work/err" & done_line='^E2E-FIRST-FRAME ' ;;
    shell) "$driver" --route 'index.html?measure' "$@" </dev/null >"$work/out" 2>"$work/err" &
      done_line='^E2E-REPORT ' ;;
    program) "$plugins" --route 'index.html?measure' </dev/null >"$work/out" 2>"$work/err" &
      done_line='^E2E-REPORT ' ;;
  esac
  app_pid=$!
  if ! wait_for 60 grep -qs "$done_line" "$work/out"; then
    echo "measure-shell: $kind gave no figures: $(tail -3 "$work/err")"
    exit 1
  fi
  frame=$(sed -n 's/^E2E-FIRST-FRAME //p' "$work/out")
  frame_ms=$(((frame - start) / 1000000))
  read -r -a rtts <<<"$(sed -n 's/^E2E-RTT .*median_ms=\([0-9.]*\).*/\1/p' "$work/out" | tr '\n' ' ')"
  stop_app
}

# 1. Start to first frame and the round trips; the kinds take turns, so load
# changes touch all alike. The first round warms the caches.
declare -A frames=()
shell_rtts=() program_app_info=() program_job=() program_autostart=() program_plugin=()
for i in $(seq 0 "$runs"); do
  line="run $i:"
  for kind in bare shell program; do
    one_run "$kind" "$@"
    line="$line $kind $frame_ms ms,"
    [ "$i" -eq 0 ] && continue
    frames[$kind]="${frames[$kind]:-} $frame_ms"
    case $kind in
      shell) shell_rtts+=("${rtts[0]}") ;;
      program) program_app_info+=("${rtts[0]}") program_job+=("${rtts[1]}")
        program_autostart+=("${rtts[2]}") program_plugin+=("${rtts[3]}") ;;
    esac
  done
  [ "$i" -eq 0 ] && continue
  echo "$line round trips (ms): shell app_info ${shell_rtts[-1]}; program app_info" \
    "${program_app_info[-1]}, web_session ${program_job[-1]}, plugin:autostart|is_enabled" \
    "${program_autostart[-1]}, plugin:fs|exists ${program_plugin[-1]}"
done

# 2. Memory of the program itself with main open, 3 s after start.
pss_runs=()
for i in 1 2 3; do
  "$program" </dev/null >/dev/null 2>&1 &
  app_pid=$!
  sleep 3
  pss_runs+=($(($(pss_tree "$app_pid") / 1024)))
  detail=$(pss_detail "$app_pid")
  stop_app
  echo "qzt-desktop PSS run $i: ${pss_runs[-1]} MB ($detail)"
done

med() { printf '%s\n' "$@" | median; }
bare_ms=$(med ${frames[bare]})
shell_ms=$(med ${frames[shell]})
program_ms=$(med ${frames[program]})
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo
echo "machine: $(nproc) cores; load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "start to first frame, median over $runs warm runs:"
echo "  bare WebKitGTK window: $bare_ms ms (${frames[bare]# })"
echo "  shell:                 $shell_ms ms (${frames[shell]# }) = $(ratio "$shell_ms" "$bare_ms")x the bare window"
echo "  program:               $program_ms ms (${frames[program]# }) = $(ratio "$program_ms" "$bare_ms")x the bare window"
echo "round trips, median of the per-run medians:"
echo "  shell app_info:            $(med "${shell_rtts[@]}") ms (${shell_rtts[*]})"
echo "  program app_info:          $(med "${program_app_info[@]}") ms (${program_app_info[*]})"
echo "  program web_session (job): $(med "${program_job[@]}") ms (${program_job[*]})"
echo "  plugin:autostart|is_enabled (job): $(med "${program_autostart[@]}") ms (${program_autostart[*]})"
echo "  plugin:fs|exists (job):    $(med "${program_plugin[@]}") ms (${program_plugin[*]})"
echo "PSS with main open: median $(printf '%s\n' "${pss_runs[@]}" | median) MB (${pss_runs[*]})"
