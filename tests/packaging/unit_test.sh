#!/bin/bash
# The systemd unit passes `systemd-analyze verify` without a word, with the
# program it starts pointing at the built executable.
# Usage: unit_test.sh UNIT_FILE BINARY
set -u
unit=$1
binary=$2
failures=0
check() {  # check DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
command -v systemd-analyze >/dev/null || { echo "FAILED: systemd-analyze is not installed (scripts/install-deps.sh)"; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$unit")
sed "s#/usr/bin/morvane-log-forwarder#$binary#" "$unit" > "$dir/$name"
check "reload sends SIGHUP to the daemon" grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$dir/$name"
check "the PID file's directory is made by systemd" grep -qx 'RuntimeDirectory=morvane-log-forwarder' "$dir/$name"
check "the daemon tells systemd when it is ready" grep -qx 'Type=notify' "$dir/$name"
out=$(cd "$dir" && systemd-analyze verify --man=no "$dir/$name" 2>&1)
rc=$?
echo "$out"
check "systemd-analyze verify succeeds" test "$rc" -eq 0
check "systemd-analyze verify is silent" test -z "$out"

echo "$failures failed"
[ "$failures" -eq 0 ]
