#!/bin/sh
# Runs the program on the bundled example configuration, in a scratch copy so
# that generated files and logs stay out of the tree. Without Vector on this
# machine, `start` supervises a stand-in collector that says it is one.
# Usage: scripts/demo.sh BUILD_DIR
set -u
build=${1:-build}
bin=$build/morvane-log-forwarder
top=$(cd "$(dirname "$0")/.." && pwd)

scratch=$(mktemp -d)
endpoint_pid=""
daemon_pid=""
cleanup() {
    [ -n "$endpoint_pid" ] && kill "$endpoint_pid" 2>/dev/null
    [ -n "$daemon_pid" ] && kill -TERM "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

mkdir -p "$scratch/conf"
cp -R "$top/examples/." "$scratch/conf/"
export MORVANE_CONFIG="$scratch/conf"
# The example forwarders take their tokens from these variables.
export APP_TOKEN=demo-app-token FIREWALL_TOKEN=demo-firewall-token

section() { printf '\n==> %s\n\n' "$*"; }
pending() { printf '(%s)\n' "$*"; }

section "morvane-log-forwarder validate   (MORVANE_CONFIG=<scratch copy of examples/>)"
"$bin" validate || exit 1

section "morvane-log-forwarder render: the Vector configuration that 'start' would write"
"$bin" render || exit 1

section "check-connectivity against a local endpoint started for the demo"
# The endpoint's own lines go to a file, shown after the report: probes run
# side by side, and their lines would otherwise cut into it.
python3 "$top/scripts/demo_endpoint.py" "$scratch/port" > "$scratch/endpoint.log" 2>&1 &
endpoint_pid=$!
i=0
while [ ! -s "$scratch/port" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
port=$(cat "$scratch/port")
echo "(HTTP outputs now point at http://127.0.0.1:$port, S3 at the same endpoint)"
sed -i "s#https://ingest.example.com#http://127.0.0.1:$port#" "$scratch"/conf/forwarders.d/*
HOME="$scratch" AWS_ENDPOINT_URL_S3="http://127.0.0.1:$port" AWS_ACCESS_KEY_ID=DEMOACCESSKEY \
    AWS_SECRET_ACCESS_KEY=demo-secret-key AWS_EC2_METADATA_DISABLED=true \
    "$bin" check-connectivity
echo "(exit status $?)"
kill "$endpoint_pid" 2>/dev/null
wait "$endpoint_pid" 2>/dev/null
endpoint_pid=""
echo
echo "What the endpoint received (sorted; the probes ran side by side):"
sort "$scratch/endpoint.log"

# The file inputs read demo logs in the scratch directory.
mkdir -p "$scratch/logs/app"
echo "demo line" > "$scratch/logs/app/demo.log"
echo "demo auth line" > "$scratch/logs/auth.log"
sed -i "s#/var/log/#$scratch/logs/#g" "$scratch"/conf/forwarders.d/*

vector=${VECTOR_PATH:-/usr/bin/vector}
if [ -x "$vector" ]; then
    section "start under $vector for a few seconds"
else
    vector="$top/scripts/demo_collector.py"
    section "start, supervising a STAND-IN collector for a few seconds"
    echo "Vector is not installed here (it is a separate package; or point VECTOR_PATH at it)."
    echo "start now runs $vector instead:"
    echo "a stand-in that answers like the collector but is NOT Vector and forwards nothing."
    echo
fi
export VECTOR_PATH="$vector"
"$bin" start &
daemon_pid=$!
# Until the collector has said something in its log (at most 15 s).
i=0
while [ ! -s "$MORVANE_CONFIG/vector.log" ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
sleep 1

section "morvane-log-forwarder status --output json   (while start runs)"
"$bin" status --output json
echo "(exit status $?)"

section "SIGHUP: start reloads the configuration, with a forwarder added to app.yaml"
cat >> "$scratch/conf/forwarders.d/app.yaml" <<YAML
  added_on_reload:
    input:
      type: file
      path: $scratch/logs/app/*.log
    output:
      url: http://127.0.0.1:9/v1/added
      auth:
        type: bearer
        token: \${APP_TOKEN}
YAML
kill -HUP "$daemon_pid"
sleep 2

section "SIGTERM: start stops the collector and ends"
kill -TERM "$daemon_pid" 2>/dev/null
wait "$daemon_pid"
echo "(exit status $?)"
daemon_pid=""
echo "The collector's own output, $MORVANE_CONFIG/vector.log, ends with:"
tail -n 6 "$MORVANE_CONFIG/vector.log" 2>/dev/null | sed 's/^/  /'
exit 0
