#!/usr/bin/env python3
"""Local peers for the bench, on 127.0.0.1 only.

  peers.py api         the collector's API on 127.0.0.1:8686: GET /health and
                       the metrics query on POST /graphql, paged as the
                       collector pages it; POST /bench/components?n=N sets how
                       many components it reports (half sources, half sinks).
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


def serve_api():
    server = ThreadingHTTPServer(("127.0.0.1", 8686), Api)
    server.daemon_threads = True
    print("ready port=8686", flush=True)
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
