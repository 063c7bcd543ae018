#!/usr/bin/env bash
# Runs scripts/install-deps against stand-ins for dpkg-query, apt-get and sudo
# first on PATH, as root and as an unprivileged user, and checks what reaches
# apt: `apt-get update`, then `apt-get install -y` with exactly the missing
# packages, both with DEBIAN_FRONTEND=noninteractive and standard input closed.
# Nothing is installed; the machine's own packages play no part.
set -euo pipefail

script="$(cd "$(dirname "$0")/.." && pwd)/install-deps"
work=$(mktemp -d /tmp/qzt-install-deps-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The script under test, copied where an unprivileged user can read it.
cp "$script" "$work/install-deps"
chmod 0755 "$work/install-deps"
mapfile -t all_packages < <(bash -c 'source <(sed -n "/^packages=(/,/^)/p" "$1"); printf "%s\n" "${packages[@]}"' _ "$script")
[ ${#all_packages[@]} -gt 10 ] || { echo "FAIL: could not read the package list"; exit 1; }
# Debian's npm comes last, as the PATH of these runs has no npm command.
all_packages+=(npm)

# Stand-ins. Each call is logged as one line to $FAKE_LOG.
mkdir -p "$work/bin" "$work/sys"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/bash
# Reports a package installed only when it is named in $FAKE_PRESENT.
pkg="${!#}"
for p in ${FAKE_PRESENT:-}; do
  if [ "$p" = "$pkg" ]; then printf 'install ok installed'; exit 0; fi
done
echo "dpkg-query: no packages found matching $pkg" >&2
exit 1
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/bash
stdin=$(readlink /proc/self/fd/0 || echo "?")
echo "apt-get uid=$(id -u) frontend=${DEBIAN_FRONTEND:-unset} stdin=$stdin args=$*" >>"$FAKE_LOG"
if [ "${FAKE_APT_FAIL:-}" = "$1" ]; then
  echo "E: Unable to locate package no-such-package" >&2
  exit 100
fi
exit 0
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/bash
# Like sudo's env_reset: only what is named on the command line survives.
echo "sudo uid=$(id -u) args=$*" >>"$FAKE_LOG"
exec env -i PATH="$PATH" FAKE_LOG="$FAKE_LOG" FAKE_APT_FAIL="${FAKE_APT_FAIL:-}" "$@"
STUB
chmod 0755 "$work/bin/"*
# An npm that came with Node.js, for the runs that have one.
mkdir -p "$work/node"
printf '#!/bin/bash\nexit 0\n' >"$work/node/npm"
chmod 0755 "$work/node/npm"
# A PATH without any real sudo or apt: only the stand-ins and the tools they use.
for tool in bash env grep id cat readlink sed; do ln -s "$(command -v "$tool")" "$work/sys/$tool"; done

# run_case NAME UID [VAR=value...]: runs the script as UID with a fresh log;
# leaves its status in $status, its output in $out and the log in $log.
# With $with_npm set, an npm command is on the PATH.
run_case() {
  local name=$1 uid=$2 path="$work/bin:$work/sys"
  shift 2
  [ -z "${with_npm:-}" ] || path="$work/node:$path"
  log="$work/$name.log" out="$work/$name.out"
  : >"$log"
  chmod 0666 "$log"
  local as=()
  if [ "$uid" != "$(id -u)" ]; then as=(setpriv --reuid="$uid" --regid="$uid" --clear-groups); fi
  status=0
  "${as[@]}" env -i PATH="$path" FAKE_LOG="$log" "$@" \
    bash "$work/install-deps" >"$out" 2>&1 </dev/null || status=$?
}

expect_log() {  # expect_log NAME EXPECTED-LINES
  if [ "$(cat "$log")" != "$2" ]; then
    fail "$1: apt saw"
    sed 's/^/    /' "$log"
    echo "  expected"
    printf '%s\n' "$2" | sed 's/^/    /'
  fi
}

uids=()
if [ "$(id -u)" -eq 0 ]; then
  uids=(0 65534)
else
  echo "note: not running as root, so only the unprivileged cases run"
  uids=("$(id -u)")
fi

for uid in "${uids[@]}"; do
  if [ "$uid" -eq 0 ]; then
    who=root prefix=""
  else
    who=user prefix="sudo uid=$uid args=DEBIAN_FRONTEND=noninteractive "
  fi

  run_case "$who-all-missing" "$uid"
  [ "$status" -eq 0 ] || fail "$who, all missing: exit $status: $(cat "$out")"
  want=""
  for step in "update" "install -y --no-install-recommends ${all_packages[*]}"; do
    [ -n "$prefix" ] && want+="${prefix}apt-get $step"$'\n'
    want+="apt-get uid=$uid frontend=noninteractive stdin=/dev/null args=$step"$'\n'
  done
  expect_log "$who, all missing" "${want%$'\n'}"
  grep -q "installing ${#all_packages[@]} Debian package" "$out" || fail "$who: the output does not say what it installs"

  present=()
  for p in "${all_packages[@]}"; do [ "$p" = cups ] || [ "$p" = minisign ] || present+=("$p"); done
  run_case "$who-two-missing" "$uid" FAKE_PRESENT="${present[*]}"
  [ "$status" -eq 0 ] || fail "$who, two missing: exit $status"
  grep -q "args=install -y --no-install-recommends cups minisign$" "$log" || fail "$who, two missing: $(cat "$log")"

  # With an npm of its own (Node.js's, which Debian's would conflict with),
  # Debian's npm is not installed.
  with_npm=1 run_case "$who-own-npm" "$uid"
  [ "$status" -eq 0 ] || fail "$who, own npm: exit $status"
  grep -q "args=install -y --no-install-recommends ${all_packages[*]:0:${#all_packages[@]}-1}$" "$log" ||
    fail "$who, own npm: $(cat "$log")"

  run_case "$who-all-present" "$uid" FAKE_PRESENT="${all_packages[*]}"
  [ "$status" -eq 0 ] || fail "$who, all present: exit $status"
  expect_log "$who, all present" ""
  grep -q "everything is present" "$out" || fail "$who, all present: $(cat "$out")"

  for failing in update install; do
    run_case "$who-$failing-fails" "$uid" FAKE_APT_FAIL="$failing"
    [ "$status" -ne 0 ] || fail "$who: a failing apt-get $failing ended the script with 0"
    grep -q "E: Unable to locate package" "$out" || fail "$who, failing $failing: apt's message is not shown"
    grep -q "apt-get $failing failed" "$out" || fail "$who, failing $failing: no line of ours: $(cat "$out")"
    if [ "$failing" = update ] && grep -q "args=install" "$log"; then fail "$who: install ran after a failed update"; fi
  done

  if [ "$uid" -ne 0 ]; then
    mv "$work/bin/sudo" "$work/sudo.aside"
    run_case "$who-no-sudo" "$uid"
    mv "$work/sudo.aside" "$work/bin/sudo"
    [ "$status" -ne 0 ] || fail "user without sudo: exit 0"
    grep -q "sudo is not available" "$out" || fail "user without sudo: $(cat "$out")"
    expect_log "user without sudo" ""
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "install-deps: every case passed (${uids[*]})"
