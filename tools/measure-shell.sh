#!/usr/bin/env bash
# Measures the window shell under a private Xvfb:
#  - time from process start to the page's first frame (the test page's
#    second requestAnimationFrame reaching native code), warm, N runs;
#  - the median round trip of 1,000 sequential `app_info` calls, timed
#    natively as the gap between consecutive arrivals;
#  - the proportional set size (PSS) of qzt-desktop and its WebKit processes
#    together, 3 s after start with `main` open.
#
#   tools/measure-shell.sh [runs] [driver options]   (default 7 runs; builds nothing:
#   run scripts/build first; --no-sandbox measures without the web process sandbox)
# Extra environment (for example WEBKIT_DISABLE_DMABUF_RENDERER=0) is passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
shift || true
build_dir=${QZT_BUILD_DIR:-build}
gtk_dir=$build_dir/desktop/app/src/platform/gtk
driver=$gtk_dir/qzt-shell-e2e
program=$gtk_dir/qzt-desktop
for exe in "$driver" "$program"; do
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
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" &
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

# 1. Start to first frame and the round trip, with the test page's measure mode.
first_frames=() rtts=()
for i in $(seq 0 "$runs"); do
  rm -f "$work/out"
  start=$(date +%s%N)
  "$driver" --route 'index.html?measure' "$@" </dev/null >"$work/out" 2>"$work/err" &
  app_pid=$!
  if ! wait_for 30 grep -q '^E2E-RTT ' "$work/out"; then
    echo "measure-shell: run $i gave no figures: $(tail -3 "$work/err")"
    exit 1
  fi
  frame=$(sed -n 's/^E2E-FIRST-FRAME //p' "$work/out")
  rtt=$(sed -n 's/^E2E-RTT .*median_ms=\([0-9.]*\).*/\1/p' "$work/out")
  stop_app
  if [ "$i" -eq 0 ]; then continue; fi  # the first run warms the caches
  first_frames+=($(((frame - start) / 1000000)))
  rtts+=("$rtt")
  echo "run $i: first frame $(((frame - start) / 1000000)) ms; $(grep '^E2E-RTT ' "$work/out" | cut -d' ' -f2-)"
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

echo
echo "machine: $(nproc) cores; load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
echo "start to first frame: median $(printf '%s\n' "${first_frames[@]}" | median) ms over $runs warm runs (${first_frames[*]})"
echo "app_info round trip: median $(printf '%s\n' "${rtts[@]}" | median) ms (per-run medians: ${rtts[*]})"
echo "PSS with main open: median $(printf '%s\n' "${pss_runs[@]}" | median) MB (${pss_runs[*]})"
