#!/bin/sh
# Runs the program on the bundled example configuration, in a scratch copy so
# that generated files and logs stay out of the tree.
# Usage: scripts/demo.sh BUILD_DIR
set -u
build=${1:-build}
bin=$build/morvane-log-forwarder
top=$(cd "$(dirname "$0")/.." && pwd)

scratch=$(mktemp -d)
endpoint_pid=""
cleanup() {
    [ -n "$endpoint_pid" ] && kill "$endpoint_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

mkdir -p "$scratch/conf"
cp -R "$top/examples/." "$scratch/conf/"
export MORVANE_CONFIG="$scratch/conf"
# The example forwarders take their tokens from these variables.
export APP_TOKEN=demo-app-token FIREWALL_TOKEN=demo-firewall-token

section() { printf '\n==> %s\n\n' "$*"; }

section "morvane-log-forwarder validate   (MORVANE_CONFIG=<scratch copy of examples/>)"
"$bin" validate || exit 1

section "The Vector configuration that 'start' writes for it"
"$build/render-vector-config" || exit 1

section "check-connectivity against a local endpoint started for the demo"
python3 "$top/scripts/demo_endpoint.py" "$scratch/port" &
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
endpoint_pid=""

vector=${VECTOR_PATH:-/usr/bin/vector}
if [ ! -e "$vector" ]; then
    section "start"
    echo "Vector is needed for 'start' and is not installed here (install the vector"
    echo "package, or point VECTOR_PATH at its executable, and run 'make demo' again)."
    exit 0
fi

section "start under $vector for five seconds, then SIGTERM"
mkdir -p "$scratch/logs/app"
echo "demo line" > "$scratch/logs/app/demo.log"
echo "demo auth line" > "$scratch/logs/auth.log"
sed -i "s#/var/log/#$scratch/logs/#g" "$scratch"/conf/forwarders.d/*
"$bin" start &
pid=$!
sleep 5
kill -TERM "$pid" 2>/dev/null
wait "$pid"
echo "(exit status $?)"
echo "Vector's own log, $MORVANE_CONFIG/vector.log, ends with:"
tail -n 5 "$MORVANE_CONFIG/vector.log" 2>/dev/null
exit 0
