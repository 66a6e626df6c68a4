#!/usr/bin/env python3
"""The program's speed and memory against floors, measured in one run.

Builds the floors and the stand-ins, generates configurations of 10 to
10,000 forwarders (in one file and in 100), then runs every measurement a few
times in shuffled order, floors included, each through bench/launch (fork,
exec, wait4: the figures are the command's own). Prints a table of medians
with their ranges, ratios to the floors and a verdict per target, and writes
it to bench/results/<UTC time>.txt.

  bench/run.py [--build DIR] [--reps N] [--seed N]
"""
import argparse
import datetime
import fcntl
import os
import random
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
SIZES = [10, 100, 1000, 10000]
LAYOUTS = [1, 100]  # forwarder files per configuration
# status with 1000 components whose metrics endpoint also answers 20,000
# series the program does not read (some 3.7 MB of text): a figure of what a
# large answer costs, not held to the target of the status figures.
STATUS_SERIES = "status 1000 components + 20000 series"
# Held while the stand-in API owns 127.0.0.1:8686: the lock the tests take
# for that port (tests/support/process.cpp), an abstract unix socket that one
# holder binds at a time, so the bench and the tests never bind it at once.
PORT_LOCK_NAME = b"\0morvane-log-forwarder-tests-8686"
# The tests' lock file of older builds, taken too while it exists.
LEGACY_PORT_LOCK = "/tmp/morvane-log-forwarder-tests-8686.lock"
# Vector refuses disk buffers that add up to more than their file system, and
# so does start: 10,000 forwarders at the default 3 GB need 30 TB. The
# bench's work directory is a tmpfs of this size (a limit, not memory taken)
# in a mount namespace of its own, so every configuration can start.
WORK_TMPFS_SIZE = "64T"
IN_NAMESPACE = "MLF_BENCH_IN_NAMESPACE"


class PortLock:
    """The tests' lock on 127.0.0.1:8686, waited for at most `timeout` s."""

    def __init__(self, timeout=600):
        self.timeout = timeout
        self.sock = None
        self.legacy = None

    def __enter__(self):
        deadline = time.monotonic() + self.timeout
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.bind(PORT_LOCK_NAME)
                self.sock = sock
                break
            except OSError:
                sock.close()
                if time.monotonic() > deadline:
                    raise SystemExit("the lock on 127.0.0.1:8686 stayed taken for %d s" % self.timeout)
                time.sleep(0.2)
        if os.path.exists(LEGACY_PORT_LOCK):
            self.legacy = open(LEGACY_PORT_LOCK, "a")
            fcntl.flock(self.legacy, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        if self.legacy is not None:
            self.legacy.close()
        self.sock.close()


def in_roomy_namespace(work):
    """Runs the bench again in a private mount namespace with a large tmpfs
    on the work directory; returns False where that cannot be done (then the
    largest configurations' start figures fail on the disk check)."""
    if os.environ.get(IN_NAMESPACE) or os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    script = 'mount -t tmpfs -o size=%s,mode=0755 tmpfs "$1" && shift && exec "$@"' % WORK_TMPFS_SIZE
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", work,
                             sys.executable] + sys.argv, env=env)
    raise SystemExit(result.returncode)


def sh(*args, **kw):
    subprocess.run(args, check=True, **kw)


def build_tools(work, program):
    """The launcher, the stand-in collector and the floors, from bench/*.c."""
    tools = os.path.join(work, "tools")
    os.makedirs(tools, exist_ok=True)
    cc = os.environ.get("CC", "cc")
    flags = ["-O2", "-Wall", "-Wextra"]
    src = lambda name: os.path.join(HERE, name)
    out = lambda name: os.path.join(tools, name)
    sh(cc, *flags, "-o", out("launch"), src("launch.c"))
    sh(cc, *flags, "-o", out("collector"), src("collector.c"))
    sh(cc, *flags, "-o", out("yaml_floor"), src("yaml_floor.c"), "-lyaml")
    # The start-up floor links every shared library the program links.
    dynamic = subprocess.run(["readelf", "-d", program], check=True, capture_output=True, text=True).stdout
    libs = ["-l:" + name for name in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)]
    link = ["-Wl,--no-as-needed"] + libs
    sh(cc, *flags, "-o", out("hello_floor"), src("hello_floor.c"), *link)
    sh(cc, *flags, "-DLOAD_CURL", "-o", out("curl_floor"), src("hello_floor.c"), *link, "-ldl")
    return {name: out(name) for name in ["launch", "collector", "yaml_floor", "hello_floor", "curl_floor"]}, libs


def forwarder(i, logs):
    """One forwarder of a mix: file and syslog inputs, HTTP and S3 outputs."""
    kind = i % 5
    name = "fwd%d" % i
    if kind == 0:
        inp = "{type: file, path: %s/app*.log}" % logs
        out = "{url: https://ingest.example.com/logs, auth: {type: bearer, token: literal-token-%d}}" % i
    elif kind == 1:
        inp = "{type: file, path: %s/app*.log, excludes: ['*.gz'], format: syslog, parse: json}" % logs
        out = "{url: 'https://ingest.example.com/logs?src=%d', auth: {type: bearer, token: '${BENCH_TOKEN}'}}" % i
    elif kind == 2:
        inp = "{type: syslog, mode: tcp, address: '0.0.0.0:%d'}" % (20000 + i)
        out = "{url: 'https://ingest.example.com/syslog', buffer_size: 1GiB}"
    elif kind == 3:
        inp = "{type: syslog, mode: udp, address: '0.0.0.0:%d', parse: json}" % (20000 + i)
        out = "{type: s3, bucket: bench-logs, region: eu-west-1}"
    else:
        inp = "{type: file, path: %s/app*.log, read_from: beginning}" % logs
        out = "{type: s3, bucket: bench-archive, region: us-east-1, key_prefix: 'archive/%d/'}" % i
    return "  %s:\n    input: %s\n    output: %s\n" % (name, inp, out)


def write_config(path, forwarders, files):
    os.makedirs(os.path.join(path, "forwarders.d"), exist_ok=True)
    with open(os.path.join(path, "morvane.conf"), "w") as f:
        f.write("log_level: info\nlog_format: text\ndefault_source_buffer_size: 3GB\nconcurrency: 10\n")
    groups = [[] for _ in range(min(files, len(forwarders)))]
    for i, text in enumerate(forwarders):
        groups[i % len(groups)].append(text)
    names = []
    for k, group in enumerate(groups):
        name = os.path.join(path, "forwarders.d", "f%02d.yaml" % k)
        with open(name, "w") as f:
            f.write("forwarders:\n" + "".join(group))
        names.append(name)
    return [os.path.join(path, "morvane.conf")] + names


def make_configs(work):
    logs = os.path.join(work, "logs")
    os.makedirs(logs, exist_ok=True)
    for k in range(3):
        with open(os.path.join(logs, "app%d.log" % k), "w") as f:
            f.write("line\n")
    configs = {}
    for n in SIZES:
        fwds = [forwarder(i, logs) for i in range(n)]
        for files in LAYOUTS:
            path = os.path.join(work, "config-%d-%d" % (n, files))
            shutil.rmtree(path, ignore_errors=True)
            configs[(n, files)] = (path, write_config(path, fwds, files))
    return configs


def destinations_config(work, port, count, label):
    path = os.path.join(work, "config-%s" % label)
    shutil.rmtree(path, ignore_errors=True)
    fwds = ["  %s%d:\n    input: {type: syslog, mode: tcp, address: '0.0.0.0:%d'}\n"
            "    output: {url: 'http://127.0.0.1:%d/in/%d', auth: {type: bearer, token: t%d}}\n"
            % (label, i, 21000 + i, port, i, i) for i in range(count)]
    write_config(path, fwds, 1)
    return path


class Peer:
    """A stand-in from bench/peers.py, ended by its own process id."""

    def __init__(self, mode):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "peers.py"), mode],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "ready":
            self.stop()
            raise SystemExit("the %s stand-in did not start" % mode)
        self.info = dict(kv.split("=") for kv in line[1:])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)


def running_daemon(program, config_dir, collector):
    """`start` on config_dir supervising the stand-in collector, once the PID
    file names both processes (at most 20 s)."""
    env = dict(os.environ, MORVANE_CONFIG=config_dir, VECTOR_PATH=collector, BENCH_TOKEN="bench-token-value")
    env.pop("BENCH_READY", None)
    pid_file = os.path.join(config_dir, "morvane-log-forwarder.pid")
    proc = subprocess.Popen([program, "start"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            with open(pid_file) as f:
                lines = f.read().split("\n")
            # A file left by an earlier start names another daemon; the
            # collector's line is a number once it runs.
            if len(lines) >= 2 and lines[0] == str(proc.pid) and lines[1].strip().isdigit():
                return proc
        except OSError:
            pass
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    stop_daemon(proc)
    raise SystemExit("the daemon for the status figures did not start its collector")


def stop_daemon(proc):
    proc.terminate()
    try:
        proc.wait(timeout=75)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


def launch(tools, command, env=None, ready=False, idle=0, output=None, limit=120):
    args = [tools["launch"], "-t", str(limit)]
    if output:
        args += ["-o", output]
    if ready:
        args += ["-r", os.path.join(os.path.dirname(tools["launch"]), "ready.fifo")]
    if idle:
        args += ["-i", str(idle)]
    run_env = dict(os.environ)
    run_env.update(env or {})
    out = subprocess.run(args + ["--"] + command, env=run_env, capture_output=True, text=True, timeout=limit + 30)
    fields = dict(kv.split("=") for kv in out.stdout.split())
    return {k: int(v) for k, v in fields.items()}


class Job:
    def __init__(self, figure, command, env=None, expect=0, ready=False, idle=0, output=None, before=None, limit=120):
        self.figure, self.command, self.env, self.expect = figure, command, env or {}, expect
        self.ready, self.idle, self.output, self.before, self.limit = ready, idle, output, before, limit


def run_jobs(jobs, tools, results, failures):
    for job in jobs:
        if job.before:
            job.before()
        r = launch(tools, job.command, job.env, job.ready, job.idle, job.output, job.limit)
        if r["exit"] != job.expect or r["timed_out"] or (job.ready and r["ready_us"] == 0):
            failures.setdefault(job.figure, r)
        if job.output:
            r["output_bytes"] = os.path.getsize(job.output)
        results.setdefault(job.figure, []).append(r)
        print(".", end="", flush=True)


def median(rs, key="wall_us"):
    return statistics.median(r[key] for r in rs)


def fmt_ms(us):
    return "%.1f" % (us / 1000) if us < 100000 else "%.0f" % (us / 1000)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--reps", type=int, default=5, help="runs of each quick figure (fewer for the large ones)")
    ap.add_argument("--seed", type=int, default=None)
    opts = ap.parse_args()
    seed = opts.seed if opts.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)

    program = os.path.join(opts.build, "morvane-log-forwarder")
    if not os.access(program, os.X_OK):
        raise SystemExit("%s is missing: build it first" % program)
    work = os.path.join(opts.build, "bench")
    os.makedirs(work, exist_ok=True)
    in_roomy_namespace(work)
    tools, libs = build_tools(work, program)
    configs = make_configs(work)
    load_before = open("/proc/loadavg").read().split()[:3]
    started = datetime.datetime.now(datetime.timezone.utc)

    # Generation: the render command writes the document start would write.
    render, render_name = [program, "render"], "render"

    reps = lambda n: opts.reps if n <= 100 else max(2, opts.reps // 2 + 1) if n <= 1000 else max(2, opts.reps // 2)
    common = {"BENCH_TOKEN": "bench-token-value", "VECTOR_PATH": tools["collector"]}
    jobs = []
    for _ in range(opts.reps):
        jobs.append(Job("--version", [program, "--version"]))
        jobs.append(Job("floor: same libraries, one line", [tools["hello_floor"]]))
        jobs.append(Job("validate examples/", [program, "validate"], {"MORVANE_CONFIG": os.path.join(REPO, "examples")}))
    for (n, files), (path, names) in configs.items():
        env = dict(common, MORVANE_CONFIG=path)
        out = os.path.join(work, "render-%d-%d.yaml" % (n, files))
        for _ in range(reps(n)):
            jobs.append(Job("validate %d/%d" % (n, files), [program, "validate"], env))
            jobs.append(Job("floor: libyaml events %d/%d" % (n, files), [tools["yaml_floor"]] + names))
            jobs.append(Job("generate %d/%d" % (n, files), render, env, output=out))
            jobs.append(Job("start until collector runs %d/%d" % (n, files), [program, "start"], env, ready=True))
    for n in (10, 10000):
        env = dict(common, MORVANE_CONFIG=configs[(n, 1)][0])
        jobs.append(Job("idle daemon %d" % n, [program, "start"], env, ready=True, idle=10))
    jobs.append(Job("floor: sleep infinity", ["sleep", "infinity"], idle=10, expect=143))

    dest = Peer("destinations")
    slow_cfg = destinations_config(work, int(dest.info["slow"]), 20, "slow")
    silent_cfg = destinations_config(work, int(dest.info["silent"]), 5, "silent")
    jobs.append(Job("check-connectivity 20 slow", [program, "check-connectivity"], {"MORVANE_CONFIG": slow_cfg},
                    limit=300))
    jobs.append(Job("check-connectivity 5 silent", [program, "check-connectivity"], {"MORVANE_CONFIG": silent_cfg},
                    expect=1, limit=300))
    rng.shuffle(jobs)

    results, failures = {}, {}
    print("bench: %d measurements, seed %d" % (len(jobs), seed), flush=True)
    try:
        run_jobs(jobs, tools, results, failures)
    finally:
        dest.stop()

    # status needs 127.0.0.1:8686: its jobs, with their floors, run while
    # the port is held.
    # It also reads the collector's metrics endpoint, which the API stand-in
    # serves beside it on a free port (metrics_address of the main file):
    # the figures of the same sinks, and for one figure 20,000 series more.
    def post(url):
        urllib.request.urlopen(urllib.request.Request(url, data=b"", method="POST"), timeout=10).read()

    def components(n, series=0):
        def set_up():
            post("http://127.0.0.1:8686/bench/components?n=%d" % n)
            post("http://127.0.0.1:%s/bench/series?n=%d" % (api.info["metrics"], series))
            # The stand-in makes its text at the first request of a setting.
            urllib.request.urlopen("http://127.0.0.1:%s/metrics" % api.info["metrics"], timeout=10).read()
        return set_up
    status_env = {"MORVANE_CONFIG": configs[(10, 1)][0], "VECTOR_PATH": tools["collector"]}
    jobs = []
    for _ in range(opts.reps):
        for n in (10, 100, 1000):
            jobs.append(Job("status %d components" % n, [program, "status"], status_env, before=components(n)))
        jobs.append(Job(STATUS_SERIES, [program, "status"], status_env, before=components(1000, 20000)))
        jobs.append(Job("--version", [program, "--version"]))
        jobs.append(Job("floor: same libraries, one line", [tools["hello_floor"]]))
        jobs.append(Job("floor: same libraries + libcurl loaded", [tools["curl_floor"]]))
    rng.shuffle(jobs)
    with PortLock():
        api = Peer("api")
        daemon = None
        with open(os.path.join(status_env["MORVANE_CONFIG"], "morvane.conf"), "a") as f:
            f.write("metrics_address: 127.0.0.1:%s\n" % api.info["metrics"])
        try:
            # status reads the API only while the daemon and its collector
            # run: a daemon supervising the stand-in collector is kept
            # running for these jobs.
            daemon = running_daemon(program, status_env["MORVANE_CONFIG"], tools["collector"])
            components(10)()
            check = subprocess.run([program, "status", "--output", "json"], capture_output=True, text=True,
                                   env=dict(os.environ, **status_env), timeout=30)
            if '"health":"healthy"' not in check.stdout or '"metrics":{' not in check.stdout:
                raise SystemExit("status did not read the stand-in API:\n" + check.stdout)
            if '"state":"read"' not in check.stdout or '"reported":true' not in check.stdout:
                raise SystemExit("status did not read the stand-in metrics endpoint:\n" + check.stdout)
            run_jobs(jobs, tools, results, failures)
        finally:
            if daemon is not None:
                stop_daemon(daemon)
            api.stop()
    print(flush=True)
    load_after = open("/proc/loadavg").read().split()[:3]

    report = table(results, failures, render_name, configs)
    took = (datetime.datetime.now(datetime.timezone.utc) - started).total_seconds()
    head = ["bench %s, %d CPUs, load average %s before, %s after, %.0f s, seed %d" % (
        started.strftime("%Y-%m-%d %H:%M UTC"), os.cpu_count(), " ".join(load_before), " ".join(load_after), took,
        seed),
        "medians (min-max) in ms; N/F = N forwarders in F files; generation through %s" % render_name, ""]
    text = "\n".join(head + report) + "\n"
    print(text, end="")
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    name = os.path.join(HERE, "results", started.strftime("%Y%m%dT%H%M%SZ") + ".txt")
    with open(name, "w") as f:
        f.write(text)
    print("written to %s" % os.path.relpath(name, REPO))


def table(results, failures, render_name, configs):
    rows = []
    verdicts = []

    def wall(figure):
        rs = results.get(figure)
        if not rs:
            return None
        # A daemon's figure is the time until its collector runs.
        key = "ready_us" if figure.startswith("start until") else "wall_us"
        return median(rs, key), min(r[key] for r in rs), max(r[key] for r in rs)

    def rss(figure, key="maxrss_kb"):
        rs = results.get(figure)
        return max(r[key] for r in rs) if rs else None

    def row(figure, floor=None, note=""):
        w = wall(figure)
        if w is None:
            return
        text = "%-44s %9s (%s-%s)" % (figure, fmt_ms(w[0]), fmt_ms(w[1]), fmt_ms(w[2]))
        text += " %8d KB" % rss(figure)
        if floor is not None and wall(floor) is not None:
            text += "  %5.1fx %s" % (w[0] / wall(floor)[0], floor)
        if figure in failures:
            text += "  FAILED: exit %d%s" % (failures[figure]["exit"],
                                             ", timed out" if failures[figure]["timed_out"] else "")
        rows.append(text + note)

    def verdict(name, ok, detail):
        verdicts.append("%-52s %s  %s" % (name, "met    " if ok else "NOT MET", detail))

    row("--version", "floor: same libraries, one line")
    row("floor: same libraries, one line")
    row("validate examples/", "--version")
    for n in SIZES:
        for files in LAYOUTS:
            floor = "floor: libyaml events %d/%d" % (n, files)
            row("validate %d/%d" % (n, files), floor)
            row("generate %d/%d" % (n, files), floor)
            row("start until collector runs %d/%d" % (n, files), floor)
            row(floor)
    for n in (10, 100, 1000):
        row("status %d components" % n, "--version")
    row(STATUS_SERIES, "--version")
    row("floor: same libraries + libcurl loaded")
    row("check-connectivity 20 slow")
    row("check-connectivity 5 silent")
    relays = [r["relay_us"] for f, rs in results.items() if f.startswith("start until") or f.startswith("idle")
              for r in rs if r.get("relay_us")]
    if relays:
        rows.append("%-44s %9.2f (%.2f-%.2f)" % ("SIGTERM relayed to the collector", statistics.median(relays) / 1000,
                                                 min(relays) / 1000, max(relays) / 1000))
    for figure in ("idle daemon 10", "idle daemon 10000", "floor: sleep infinity"):
        for r in results.get(figure, []):
            rows.append("%-44s %9d KB resident, %d CPU ticks, %d context switches over 10 s" % (
                figure, r["idle_rss_kb"], r["idle_ticks"], r["idle_switches"]))

    version_rss = rss("--version")
    version = wall("--version")
    for files in LAYOUTS:
        path, names = configs[(10000, files)]
        largest = max(os.path.getsize(n) for n in names) // 1024
        v, fl = wall("validate 10000/%d" % files), wall("floor: libyaml events 10000/%d" % files)
        if v and fl:
            verdict("validate 10000/%d <= 3x libyaml" % files, v[0] <= 3 * fl[0], "%.1fx" % (v[0] / fl[0]))
            limit = 2 * largest + version_rss
            verdict("validate 10000/%d RSS <= 2x largest file + --version" % files,
                    rss("validate 10000/%d" % files) <= limit, "%d KB, limit %d KB" % (
                        rss("validate 10000/%d" % files), limit))
        g = wall("generate 10000/%d" % files)
        if g and fl:
            verdict("generate 10000/%d <= 4x libyaml" % files, g[0] <= 4 * fl[0], "%.1fx" % (g[0] / fl[0]))
            output = max(r["output_bytes"] for r in results["generate 10000/%d" % files]) // 1024
            limit = 3 * output + version_rss
            verdict("generate 10000/%d RSS <= 3x output + --version" % files,
                    rss("generate 10000/%d" % files) <= limit, "%d KB, limit %d KB (output %d KB)" % (
                        rss("generate 10000/%d" % files), limit, output))
    small, large = results.get("idle daemon 10"), results.get("idle daemon 10000")
    if small and large:
        diff = large[0]["idle_rss_kb"] - small[0]["idle_rss_kb"]
        ran = "idle daemon 10" not in failures and "idle daemon 10000" not in failures
        verdict("idle RSS at 10000 within 1 MB of 10", ran and diff <= 1024, "%+d KB" % diff)
    for figure, limit in (("check-connectivity 20 slow", 1.5), ("check-connectivity 5 silent", 11)):
        w = wall(figure)
        if w:
            verdict("%s <= %g s" % (figure, limit), w[0] <= limit * 1e6 and figure not in failures,
                    "%.2f s" % (w[0] / 1e6))
    curl, hello = wall("floor: same libraries + libcurl loaded"), wall("floor: same libraries, one line")
    if curl and hello and version:
        floor = version[0] + max(0, curl[0] - hello[0])
        for n in (10, 100, 1000):
            s = wall("status %d components" % n)
            if s:
                verdict("status %d <= 2x (--version + loading libcurl)" % n, s[0] <= 2 * floor,
                        "%.1fx of %.1f ms" % (s[0] / floor, floor / 1000))

    for figure, r in failures.items():
        verdict("%s ran as expected" % figure, False, "exit %d" % r["exit"])
    return ["%-44s %9s %13s %11s  %s" % ("figure", "median", "(min-max)", "peak RSS", "ratio to floor")] + rows + \
        ["", "targets:"] + verdicts


if __name__ == "__main__":
    main()
