#!/bin/bash
# Follows the README's Quick start as it is written, in a fresh Debian 12 root
# made with `debootstrap --variant=minbase`: the commands of its shell blocks
# run in a chroot, from `apt-get install git make` and the clone (of this
# tree's committed HEAD) to the installed package. What needs systemd as
# PID 1 (systemctl, journalctl) cannot run in a chroot: there the daemon runs
# `start` in the foreground with the README's environment file and the
# stand-in collector on VECTOR_PATH, `status --verbose` looks at it, and it is
# stopped with SIGTERM. Everything after the installation runs in a network
# namespace of its own, so the test's traffic stays on its own 127.0.0.1.
# Usage: fresh_host_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
failures=0
check() {  # check DESCRIPTION COMMAND...
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

# Exit status 77 tells CTest the test was skipped.
if [ "${MLF_FRESH_HOST_TEST:-}" != 1 ]; then
    echo "skipped: this test builds a Debian root with debootstrap (network, about 7 minutes); set MLF_FRESH_HOST_TEST=1 or run make fresh-host-test"
    exit 77
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: debootstrap and chroot need root"; exit 77
fi
for tool in debootstrap unshare ip; do
    if ! command -v $tool >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap iproute2 util-linux \
            >/dev/null || { echo "FAILED: installing debootstrap"; exit 1; }
    fi
done

root=$(mktemp -d "$build/fresh-host.XXXXXX")
# The root directory of the new system: readable by its other users (_apt, man).
chmod 0755 "$root"
cleanup() {
    for m in "$root/proc" "$root/dev/pts" "$root/dev"; do
        mountpoint -q "$m" && umount -l "$m"
    done
    rm -rf "$root"
}
trap cleanup EXIT

echo "making a fresh Debian 12 root in $root"
debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$build/fresh-host-debootstrap.log" 2>&1 ||
    { tail -20 "$build/fresh-host-debootstrap.log"; echo "FAILED: debootstrap"; exit 1; }
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
# What the Quick start clones: this tree's committed HEAD, as a repository of
# its own (a worktree's .git points outside the chroot).
git clone -q "$src" "$root/src" || { echo "FAILED: cloning $src"; exit 1; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Stands in for the operator answering "yes" to apt's question.
echo 'APT::Get::Assume-Yes "true";' >"$root/etc/apt/apt.conf.d/90fresh-host-test"

# The Quick start's shell blocks, with the repository, the token and the
# ingestion address filled in; the first block installs (network needed), the
# rest configure and run.
/usr/bin/python3 - "$src/README.md" "$root" <<'PY' || { echo "FAILED: reading the Quick start"; exit 1; }
import re, sys
readme, root = sys.argv[1], sys.argv[2]
text = open(readme).read()
section = text[text.index("## Quick start\n"):]
section = section[:section.index("\n## ", 1)]
blocks = re.findall(r"```sh\n(.*?)```", section, re.S)
ini = re.findall(r"```ini\n(.*?)```", section, re.S)
if len(blocks) < 3 or len(ini) != 1:
    sys.exit("the Quick start has not the expected blocks")
def fill(block):
    block = block.replace("<this repository>", "/src").replace("<your token>", "fresh-host-token")
    return block.replace("https://ingest.example.com/logs", "http://127.0.0.1:18080/logs")
install = fill(blocks[0])
configure = "\n".join(fill(b) for b in blocks[1:])
# What needs systemd as PID 1 is done by the test itself.
configure = "\n".join(l for l in configure.splitlines()
                      if not l.startswith(("systemctl ", "journalctl ", "morvane-log-forwarder status")))
open(root + "/install.sh", "w").write("set -ex\ncd /root\n" + install)
open(root + "/configure.sh", "w").write("set -ex\ncd /root/morvane-log-forwarder\n" + configure)
open(root + "/override.conf", "w").write(ini[0])
PY

echo "running the Quick start's installation (log: $build/fresh-host-install.log)"
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    /bin/bash /install.sh >"$build/fresh-host-install.log" 2>&1
check "the installation block runs as written" test $? -eq 0 || { tail -30 "$build/fresh-host-install.log"; exit 1; }
check "the package is installed" chroot "$root" dpkg -s morvane-log-forwarder >/dev/null

cat >"$root/run.sh" <<'EOF'
set -u
# The ingestion endpoint the forwarder's address now names.
python3 -c '
import http.server
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        print("received", self.path, self.headers.get("Authorization"), flush=True)
        self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", 18080), H).serve_forever()' >/endpoint.log 2>&1 &
endpoint=$!
for _ in $(seq 50); do
    python3 -c 'import socket; socket.create_connection(("127.0.0.1", 18080), 1)' 2>/dev/null && break
    sleep 0.1
done
bash /configure.sh >/configure.log 2>&1
echo "configure=$?"
# The unit's drop-in as the README gives it, and what systemd would do with it.
mkdir -p /etc/systemd/system/morvane-log-forwarder.service.d
cp /override.conf /etc/systemd/system/morvane-log-forwarder.service.d/override.conf
envfile=$(sed -n 's/^EnvironmentFile=//p' /override.conf)
echo "envfile=$envfile mode=$(stat -c %a "$envfile")"
# Vector's stand-in, for start and for status alike.
export VECTOR_PATH=/root/morvane-log-forwarder/scripts/demo_collector.py
(set -a; . "$envfile"; exec morvane-log-forwarder start) >/start.log 2>&1 &
daemon=$!
for _ in $(seq 100); do morvane-log-forwarder status --check >/dev/null 2>&1 && break; sleep 0.1; done
morvane-log-forwarder status --verbose >/status.log 2>&1
echo "status=$?"
kill -TERM $daemon
for _ in $(seq 100); do kill -0 $daemon 2>/dev/null || break; sleep 0.1; done
wait $daemon
echo "start=$?"
kill $endpoint; wait $endpoint 2>/dev/null
exit 0
EOF
echo "configuring and running the forwarder in a network namespace of its own"
result=$(unshare --net /bin/bash -c "ip link set lo up && chroot '$root' /usr/bin/env -i HOME=/root \
    PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 /bin/bash /run.sh")
echo "$result"
for f in configure endpoint start status; do echo "--- $f"; cat "$root/$f.log"; done

check "the configuration blocks run as written" grep -qx 'configure=0' <<<"$result"
check "validate accepts the forwarder" grep -q '^Configuration is valid$' "$root/configure.log"
check "check-connectivity reaches the endpoint with the token" \
    grep -q '^received /logs Bearer fresh-host-token$' "$root/endpoint.log"
check "the token file is root's only" grep -q 'mode=600$' <<<"$result"
check "the token file holds the token" grep -qx 'DPKG_LOG_TOKEN=fresh-host-token' "$root/etc/morvane-log-forwarder/tokens.env"
check "status --verbose exits 0" grep -qx 'status=0' <<<"$result"
check "status sees the daemon running" grep -Eq '^Status: +Running \(PID: [0-9]+\)$' "$root/status.log"
check "status sees the collector healthy" grep -Eq '^Health: +Healthy$' "$root/status.log"
check "the generated document names the token, not its value" \
    bash -c "grep -q 'DPKG_LOG_TOKEN' '$root/var/lib/morvane-log-forwarder/vector.yaml' &&
             ! grep -q 'fresh-host-token' '$root/var/lib/morvane-log-forwarder/vector.yaml'"
check "start stops with status 0 on SIGTERM" grep -qx 'start=0' <<<"$result"

echo "$failures failed"
[ "$failures" -eq 0 ]
