#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with an unlocked
# gnome-keyring-daemon, with its own HOME so no real keyring is touched.
# Where neither can be started the program runs with QZT_NO_SECRET_SERVICE
# set, and its real-keyring tests skip with that reason.
set -u
program="$1"; shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" XDG_DATA_HOME="$scratch/data"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  QZT_NO_SECRET_SERVICE="dbus-run-session or gnome-keyring-daemon is not installed" exec "$program" "$@"
fi
exec dbus-run-session -- bash -c '
  if ! printf "qzt-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    export QZT_NO_SECRET_SERVICE="gnome-keyring-daemon could not be started"
  fi
  exec "$@"' keyring-session "$program" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
