#!/usr/bin/env bash
# scripts/run without a display or a session bus keeps the whole trial in its
# private folder under /tmp: the program it starts finds its data, cache,
# configuration, runtime and Documents folders there, the script says where
# the data folder and the filed documents are, and the folder is gone when
# the program has ended.
#   run_test.sh SOURCE_DIR
# Stand-ins take the place of the build, apt, the X server, the bus, the
# keyring, xdotool and import, and of the program itself: a script that
# reports the folders it was given and ends.
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/qzt-run-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p "$work/bin" "$work/build/desktop/app/src/app/platform/gtk"
stand_in() {
  printf '#!/bin/bash\n%s\n' "$2" >"$work/bin/$1"
  chmod 0755 "$work/bin/$1"
}
for tool in cmake ninja apt-get dpkg-query sudo npm; do stand_in "$tool" 'exit 0'; done
# The X server and the bus write their display and address to descriptor 3
# and run until they are ended.
stand_in Xvfb 'echo 77 >&3; exec sleep 600'
stand_in dbus-daemon 'echo unix:path=/nonexistent >&3; exec sleep 600'
stand_in gnome-keyring-daemon 'cat >/dev/null; exec sleep 600'
stand_in dbus-send 'echo "   boolean true"'
stand_in xdotool 'echo 4242'
stand_in import 'touch "${@: -1}"'
program=$work/build/desktop/app/src/app/platform/gtk/qzt-desktop
cat >"$program" <<EOF
#!/bin/bash
{
  for name in XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME XDG_RUNTIME_DIR; do
    echo "\$name=\${!name:-}"
  done
  cat "\${XDG_CONFIG_HOME:-\$HOME/.config}/user-dirs.dirs" 2>/dev/null
} >"$work/report"
exit 0
EOF
chmod 0755 "$program"

status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_CONFIG_HOME \
  PATH="$work/bin:$PATH" QZT_BUILD_DIR="$work/build" QZT_SCREENSHOT="$work/shot.png" \
  timeout 60 bash "$source_dir/scripts/run" >"$work/out" 2>&1 </dev/null || status=$?
[ "$status" -eq 0 ] || fail "scripts/run ended with $status"

private=$(sed -n 's/^XDG_RUNTIME_DIR=\(\/tmp\/qzt-run\.[A-Za-z0-9]*\)\/runtime$/\1/p' "$work/report" 2>/dev/null)
if [ -z "$private" ]; then
  fail "the program was not given a private runtime folder"
else
  for name in XDG_DATA_HOME=data XDG_CACHE_HOME=cache XDG_CONFIG_HOME=config; do
    grep -qx "${name%%=*}=$private/${name#*=}" "$work/report" ||
      fail "${name%%=*} is not $private/${name#*=}"
  done
  grep -qx "XDG_DOCUMENTS_DIR=\"$private/documents\"" "$work/report" ||
    fail "the Documents folder the program files into is not $private/documents"
  grep -qF "its data folder is $private/data/com.tarnviklabs.qzt.desktop" "$work/out" ||
    fail "scripts/run does not say where the data folder is"
  grep -qF "files documents (receipts, shift reports, SQL backups) into $private/documents/Quorvel" "$work/out" ||
    fail "scripts/run does not say where the documents are filed"
  [ ! -e "$private" ] || fail "$private is left after the run"
fi
if [ "$failures" -gt 0 ]; then
  echo "--- the program was given:"
  cat "$work/report" 2>/dev/null
  echo "--- scripts/run said:"
  cat "$work/out"
  echo "$failures failure(s)"
  exit 1
fi
echo "a run without a display kept its data, configuration and documents in $private"
