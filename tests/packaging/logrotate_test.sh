#!/bin/bash
# The shipped logrotate rule, applied to a copy pointed at a temporary
# directory: a log past the size is rotated in place (the same file, emptied,
# and still appended to through the descriptor the daemon holds), the older
# rotation is compressed, and a small log is left alone.
# Usage: logrotate_test.sh RULE_FILE
set -u
rule=$1
failures=0
check() {  # check DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
command -v logrotate >/dev/null || { echo "FAILED: logrotate is not installed (scripts/install-deps.sh)"; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
log=$dir/vector.log
check "rotates as the service's user" grep -qx '    su morvane-log-forwarder morvane-log-forwarder' "$rule"
# Here the rotation runs as whoever runs the test, who owns the directory.
sed -e "s#/var/log/morvane-log-forwarder/#$dir/#" \
    -e "s#^\( *su \).*#\1$(id -un) $(id -gn)#" "$rule" > "$dir/rule"
check "the rule names the collector's log" grep -q "^$dir/vector.log {" "$dir/rule"

printf 'first run\n' > "$log"
truncate -s 51M "$log"
exec 3>>"$log"  # the daemon's descriptor, shared with the collector
inode=$(stat -c %i "$log")
logrotate -s "$dir/state" "$dir/rule" || { echo "FAILED: logrotate"; exit 1; }
check "rotated copy kept" test "$(stat -c %s "$log.1" 2>/dev/null)" = $((51 * 1024 * 1024))
check "rotated copy starts with the old text" test "$(head -c 10 "$log.1")" = "first run"
check "the log is the same file" test "$(stat -c %i "$log")" = "$inode"
check "the log is emptied" test "$(stat -c %s "$log")" = 0
printf 'after rotation\n' >&3
check "appends land at the start of the emptied log" test "$(cat "$log")" = "after rotation"

truncate -s 51M "$log"
logrotate -s "$dir/state" "$dir/rule" || { echo "FAILED: second logrotate"; exit 1; }
check "the older rotation is compressed" test -f "$log.2.gz"
check "the newest rotation waits one round" test -f "$log.1"

printf 'small\n' >&3
before=$(stat -c %s "$log")
logrotate -s "$dir/state" "$dir/rule" || { echo "FAILED: third logrotate"; exit 1; }
check "a small log is left alone" test "$(stat -c %s "$log")" = "$before" -a ! -f "$log.3.gz"

echo "$failures failed"
[ "$failures" -eq 0 ]
