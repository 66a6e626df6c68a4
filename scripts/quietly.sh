#!/bin/sh
# Runs one stage of a build with its output appended to a log file, and
# prints one line for it: what it is, then "done" or where to look.
# Usage: scripts/quietly.sh LOGFILE LABEL COMMAND...
set -u
log=$1
label=$2
shift 2
printf '%s ... ' "$label"
start=$(date +%s)
printf '\n==> %s\n$ %s\n' "$label" "$*" >>"$log"
if "$@" >>"$log" 2>&1; then
    echo "done ($(($(date +%s) - start)) s)"
else
    status=$?
    echo "FAILED (exit status $status); the last lines of $log:"
    tail -n 20 "$log" | sed 's/^/    /'
    exit "$status"
fi
