#!/bin/bash
# The systemd unit passes `systemd-analyze verify` without a word, with the
# program it starts pointing at the built executable; it runs as the service's
# own user with no privilege but the low ports, and `systemd-analyze security`
# rates it within the limit. The README's drop-in for logs only root may read
# verifies too and adds exactly the capability it names.
# Usage: unit_test.sh UNIT_FILE BINARY README
set -u
unit=$1
binary=$2
readme=$3
. "$(dirname "$0")/exposure.sh"
failures=0
check() {  # check DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
command -v systemd-analyze >/dev/null || { echo "FAILED: systemd-analyze is not installed (scripts/install-deps.sh)"; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$unit")
sed "s#/usr/bin/morvane-log-forwarder#$binary#" "$unit" > "$dir/$name"
check "reload waits for the daemon's outcome" grep -qx "ExecReload=$binary reload --timeout 80s" "$dir/$name"
check "restarted however it ended" grep -qx 'Restart=always' "$dir/$name"
check "a configuration error is not restarted" grep -qx 'RestartPreventExitStatus=78' "$dir/$name"
check "restarts are spaced and limited" grep -qx 'RestartSec=5s' "$dir/$name"
check "crash loops are given up" grep -qx 'StartLimitBurst=5' "$dir/$name"
check "the PID file's directory is made by systemd" grep -qx 'RuntimeDirectory=morvane-log-forwarder' "$dir/$name"
check "the daemon tells systemd when it is ready" grep -qx 'Type=notify' "$dir/$name"
check "runs as the service's user" grep -qx 'User=morvane-log-forwarder' "$dir/$name"
check "with the service's group" grep -qx 'Group=morvane-log-forwarder' "$dir/$name"
check "its one capability is binding low ports" grep -qx 'AmbientCapabilities=CAP_NET_BIND_SERVICE' "$dir/$name"
check "and it cannot gain another" grep -qx 'CapabilityBoundingSet=CAP_NET_BIND_SERVICE' "$dir/$name"
check "no other capability line" test "$(grep -c '^\(Ambient\|CapabilityBounding\)' "$dir/$name")" = 2
check "systemd makes the state directory" grep -qx 'StateDirectory=morvane-log-forwarder' "$dir/$name"
check "systemd makes the log directory" grep -qx 'LogsDirectory=morvane-log-forwarder' "$dir/$name"
figure=$(cd "$dir" && exposure_of "$dir/$name")
check "systemd-analyze security rates the unit ${figure:-(no figure)}, at most $ExposureLimit" \
    within_exposure_limit "$figure"
out=$(cd "$dir" && systemd-analyze verify --man=no "$dir/$name" 2>&1)
rc=$?
echo "$out"
check "systemd-analyze verify succeeds" test "$rc" -eq 0
check "systemd-analyze verify is silent" test -z "$out"

# The README's drop-in, put where systemd looks for the unit's drop-ins.
mkdir "$dir/$name.d"
awk '/^ *```ini$/ { block = ""; inside = 1; next }
     /^ *```$/ && inside { if (block ~ /CAP_DAC_READ_SEARCH/) printf "%s", block; inside = 0; next }
     inside { sub(/^ */, ""); block = block $0 "\n" }' "$readme" > "$dir/$name.d/read-protected-logs.conf"
echo "the README's drop-in:"
cat "$dir/$name.d/read-protected-logs.conf"
check "the README shows the drop-in" grep -qx '\[Service\]' "$dir/$name.d/read-protected-logs.conf"
out=$(cd "$dir" && systemd-analyze verify --man=no "$dir/$name" 2>&1)
rc=$?
echo "$out"
check "with the drop-in, systemd-analyze verify succeeds silently" test "$rc" -eq 0 -a -z "$out"
with_dropin=$(cd "$dir" && systemd-analyze security --offline=true --no-pager "$dir/$name" 2>/dev/null)
check "the drop-in lets the service read past file permissions" \
    grep -q '✗ CapabilityBoundingSet=~CAP_(DAC_\*|FOWNER|IPC_OWNER)' <<<"$with_dropin"
check "and nothing more: it still cannot change owners or SUID bits" \
    grep -q '✓ CapabilityBoundingSet=~CAP_(CHOWN|FSETID|SETFCAP)' <<<"$with_dropin"
check "and cannot take over other users" \
    grep -q '✓ CapabilityBoundingSet=~CAP_SET(UID|GID|PCAP)' <<<"$with_dropin"

echo "$failures failed"
[ "$failures" -eq 0 ]
