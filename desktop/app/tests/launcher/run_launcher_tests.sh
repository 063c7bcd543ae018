#!/usr/bin/env bash
# Runs each test of the launcher program in a process of its own, with
# private XDG folders set before its first GLib call (GLib reads them once
# per process) and a private D-Bus session whose only activatable services
# are the ones the test itself puts in $QZT_BUS_SERVICES, so no real file
# manager or handler of this machine is ever started. Without
# dbus-run-session the program runs with QZT_NO_SESSION_BUS set, its tests
# skip with that reason, and the script exits 77 (skipped, to CTest) when
# the program passed; with QZT_REQUIRE_SERVICES=1 (CI) it fails instead.
set -u
program="$1"; shift
if ! command -v dbus-run-session >/dev/null; then
  if [ "${QZT_REQUIRE_SERVICES:-}" = 1 ]; then
    echo "run_launcher_tests: dbus-run-session is not installed (QZT_REQUIRE_SERVICES=1 wants the tests run)" >&2
    exit 1
  fi
  QZT_NO_SESSION_BUS="dbus-run-session is not installed" "$program" "$@"
  status=$?
  [ "$status" -eq 0 ] && exit 77
  exit "$status"
fi
mapfile -t tests < <("$program" --gtest_list_tests | awk '/^[^ ]/ {suite = $1} /^  / {print suite $1}')
if [ ${#tests[@]} -eq 0 ]; then
  echo "run_launcher_tests: no tests listed by $program" >&2
  exit 1
fi
failed=()
for test in "${tests[@]}"; do
  scratch=$(mktemp -d)
  mkdir -p "$scratch"/{home,config,data,cache,run,services}
  chmod 700 "$scratch/run"
  cat > "$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$scratch/run</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  if ! env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CURRENT_DESKTOP -u DBUS_SESSION_BUS_ADDRESS \
      HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
      XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run" \
      QZT_BUS_SERVICES="$scratch/services" \
      dbus-run-session --config-file="$scratch/bus.conf" -- \
      "$program" --gtest_filter="$test" "$@" 2> >(grep -v "Failed to set fd limit" >&2); then
    failed+=("$test")
  fi
  rm -rf "$scratch"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "run_launcher_tests: failed: ${failed[*]}" >&2
  exit 1
fi
echo "run_launcher_tests: ${#tests[@]} tests passed, each in its own session"
