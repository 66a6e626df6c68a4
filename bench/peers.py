#!/usr/bin/env python3
"""Local peers for the bench, on 127.0.0.1 only.

  peers.py api         the collector's API on 127.0.0.1:8686: GET /health and
                       the metrics query on POST /graphql, paged as the
                       collector pages it; POST /bench/components?n=N sets how
                       many components it reports (half sources, half sinks).
                       Beside it, on a free port, the collector's metrics
                       endpoint: GET /metrics answers the figures of the
                       same sinks in the Prometheus text format, and
                       POST /bench/series?n=N adds N other series (as a
                       collector's internal metrics do).
  peers.py destinations  two HTTP destinations on free ports: one answers 200
                       after one second, one accepts and never answers.

Each prints one line "ready key=value..." when it listens, then serves until
it is terminated.
"""
import asyncio
import json
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

components = 10
series = 0
texts = {}  # the metrics endpoint's answer by (sinks, other series)
lock = threading.Lock()


def nodes(kind, start, end):
    out = []
    for i in range(start, end):
        if kind == "sources":
            metrics = {"receivedBytesTotal": {"receivedBytesTotal": 1000.0 * i},
                       "sentEventsTotal": {"sentEventsTotal": 10.0 * i}}
            out.append({"componentId": "fwd%d" % i, "componentType": "file", "metrics": metrics})
        else:
            metrics = {"receivedEventsTotal": {"receivedEventsTotal": 10.0 * i},
                       "sentEventsTotal": {"sentEventsTotal": 9.0 * i},
                       "sentBytesTotal": {"sentBytesTotal": 900.0 * i}}
            out.append({"componentId": "morvane_sink_fwd%d" % i, "componentType": "http", "metrics": metrics})
    return out


class Api(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body):
        data = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/health":
            self.answer(200, '{"ok":true}')
        else:
            self.answer(404, "{}")

    def do_POST(self):
        global components
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        m = re.match(r"/bench/components\?n=(\d+)$", self.path)
        if m:
            with lock:
                components = int(m.group(1))
            self.answer(200, "{}")
            return
        if self.path != "/graphql":
            self.answer(404, "{}")
            return
        query = json.loads(body).get("query", "")
        with lock:
            total = components
        data = {}
        for kind, count in (("sources", (total + 1) // 2), ("sinks", total // 2)):
            m = re.search(kind + r"\s*(\(([^)]*)\))?\s*\{", query)
            if not m:
                continue
            args = m.group(2) or ""
            first = int((re.search(r"first:\s*(\d+)", args) or [0, "100"])[1])
            after = re.search(r'after:\s*"cursor-(\d+)"', args)
            start = int(after.group(1)) + 1 if after else 0
            end = min(count, start + first)
            data[kind] = {"pageInfo": {"hasNextPage": end < count,
                                       "endCursor": "cursor-%d" % (end - 1) if end > start else None},
                          "nodes": nodes(kind, start, end)}
        self.answer(200, json.dumps({"data": data}))


def exposition(sinks, others):
    """The text of the metrics endpoint: each sink's buffer, discards, errors
    and responses with the labels the collector gives them, then `others`
    series of a histogram the program does not read."""
    lines = []
    def family(name, kind, samples):
        lines.append("# HELP %s %s" % (name, name))
        lines.append("# TYPE %s %s" % (name, kind))
        lines.extend(samples)
    def labels(i, more=""):
        return ('{component_id="morvane_sink_fwd%d",component_kind="sink",component_type="http",'
                'host="bench-host"%s}' % (i, more))
    def buffer(i, more=""):
        return labels(i, ',buffer_id="morvane_sink_fwd%d"%s' % (i, more))
    gauges = (("buffer_size_bytes", 1000), ("buffer_max_size_bytes", 3000000000), ("buffer_size_events", 10),
              ("buffer_max_size_events", 0))
    for name, base in gauges:
        family("vector_" + name, "gauge", ["vector_%s%s %d" % (name, buffer(i), base + i) for i in range(sinks)])
    family("vector_component_discarded_events_total", "counter",
           ["vector_component_discarded_events_total%s %d" % (labels(i, ',intentional="false"'), i)
            for i in range(sinks)])
    family("vector_component_errors_total", "counter",
           ["vector_component_errors_total%s %d" % (labels(i, ',error_type="request_failed",stage="sending"'), i)
            for i in range(sinks)])
    family("vector_http_client_responses_total", "counter",
           ["vector_http_client_responses_total%s %d" % (labels(i, ',status="%s"' % code), 10 * i)
            for i in range(sinks) for code in ("200", "503")])
    family("vector_http_client_rtt_seconds", "histogram",
           ["vector_http_client_rtt_seconds_bucket%s %d" % (labels(k % max(sinks, 1), ',le="%g"' % (0.001 * k)), k)
            for k in range(others)])
    return "\n".join(lines) + "\n"


class Metrics(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, data):
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; version=0.0.4")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path != "/metrics":
            self.answer(404, b"")
            return
        with lock:
            key = (components // 2, series)
            # Made once per setting, so that the figures measure the
            # reading, not this stand-in's writing.
            if key not in texts:
                texts[key] = exposition(*key).encode()
            body = texts[key]
        self.answer(200, body)

    def do_POST(self):
        global series
        m = re.match(r"/bench/series\?n=(\d+)$", self.path)
        if not m:
            self.answer(404, b"")
            return
        with lock:
            series = int(m.group(1))
        self.answer(200, b"")


def serve_api():
    server = ThreadingHTTPServer(("127.0.0.1", 8686), Api)
    server.daemon_threads = True
    metrics = ThreadingHTTPServer(("127.0.0.1", 0), Metrics)
    metrics.daemon_threads = True
    threading.Thread(target=metrics.serve_forever, daemon=True).start()
    print("ready port=8686 metrics=%d" % metrics.server_address[1], flush=True)
    server.serve_forever()


async def slow(reader, writer):
    try:
        await reader.readuntil(b"\r\n\r\n")
        await asyncio.sleep(1.0)
        writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    writer.close()


async def silent(reader, writer):
    try:
        while await reader.read(65536):
            pass
    except ConnectionError:
        pass
    writer.close()


async def serve_destinations():
    a = await asyncio.start_server(slow, "127.0.0.1", 0, backlog=128)
    b = await asyncio.start_server(silent, "127.0.0.1", 0, backlog=128)
    print("ready slow=%d silent=%d" % (a.sockets[0].getsockname()[1], b.sockets[0].getsockname()[1]), flush=True)
    await asyncio.gather(a.serve_forever(), b.serve_forever())


if __name__ == "__main__":
    if sys.argv[1:] == ["api"]:
        serve_api()
    elif sys.argv[1:] == ["destinations"]:
        asyncio.run(serve_destinations())
    else:
        sys.exit(__doc__)
