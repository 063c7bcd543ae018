#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with an unlocked
# gnome-keyring-daemon, with its own HOME so no real keyring is touched.
# Where neither can be started the program runs with QZT_NO_SECRET_SERVICE
# set, its real-keyring tests skip with that reason, and the script exits 77
# (skipped, to CTest) when the program passed; with QZT_REQUIRE_SERVICES=1
# (CI, which has the services) it fails instead.
set -u
program="$1"; shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# Runs the program without a Secret Service: $1 is why.
without_service() {
  local why=$1; shift
  if [ "${QZT_REQUIRE_SERVICES:-}" = 1 ]; then
    echo "run_with_secret_service: $why (QZT_REQUIRE_SERVICES=1 wants the tests run)" >&2
    exit 1
  fi
  QZT_NO_SECRET_SERVICE="$why" "$@"
  local status=$?
  [ "$status" -eq 0 ] && exit 77
  exit "$status"
}
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  without_service "dbus-run-session or gnome-keyring-daemon is not installed" "$program" "$@"
fi
export -f without_service
dbus-run-session -- bash -c '
  if ! printf "qzt-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    without_service "gnome-keyring-daemon could not be started" "$@"
  fi
  exec "$@"' keyring-session "$program" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
