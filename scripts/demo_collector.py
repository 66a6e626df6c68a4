#!/usr/bin/env python3
"""A stand-in for the Vector collector, for the demo on machines without
Vector. It is NOT Vector and forwards nothing: it answers --version, says what
it was started with, answers the health check and the GraphQL queries of
`status` on 127.0.0.1:8686 as Vector 0.54's API does (the components of the
configuration it was given, read again at every query; every counter 0),
notes SIGHUP and ends on SIGTERM or SIGINT."""
import http.server
import json
import signal
import sys
import threading

import yaml

if "--version" in sys.argv[1:]:
    print("vector 0.54.0 (demo stand-in, not Vector)")
    sys.exit(0)

print("[stand-in collector] started with: " + " ".join(sys.argv[1:]), flush=True)
print("[stand-in collector] this is not Vector: no log is read or sent", flush=True)


def components():
    """The component ids of the configuration named after --config, by kind."""
    args = sys.argv[1:]
    path = args[args.index("--config") + 1] if "--config" in args[:-1] else None
    try:
        with open(path) as f:
            doc = yaml.safe_load(f) or {}
    except (OSError, TypeError, yaml.YAMLError):
        doc = {}
    return {kind: sorted(doc.get(kind) or {}) for kind in ("sources", "transforms", "sinks")}


def graphql_answer(query):
    if "meta" in query:
        return {"data": {"meta": {"versionString": "0.54.0 (demo stand-in, not Vector)"}}}
    found = components()
    data = {}
    for kind, ids in found.items():
        if kind in query:
            data[kind] = {"nodes": [{"componentId": i, "metrics": {}} for i in ids],
                          "pageInfo": {"hasNextPage": False, "endCursor": None}}
    return {"data": data}


class Health(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        try:
            query = json.loads(self.rfile.read(min(length, 1 << 20))).get("query", "")
        except ValueError:
            query = ""
        ok = self.path == "/graphql"
        body = json.dumps(graphql_answer(query)).encode() if ok else b""
        self.send_response(200 if ok else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        ok = self.path == "/health"
        body = b'{"ok":true}' if ok else b""
        self.send_response(200 if ok else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


try:
    server = http.server.HTTPServer(("127.0.0.1", 8686), Health)
    threading.Thread(target=server.serve_forever, daemon=True).start()
except OSError as e:
    print(f"[stand-in collector] cannot serve 127.0.0.1:8686 ({e.strerror}); status will find no API",
          flush=True)

stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *_: stop.set())
signal.signal(signal.SIGINT, lambda *_: stop.set())
signal.signal(signal.SIGHUP,
              lambda *_: print("[stand-in collector] SIGHUP: reloading the configuration", flush=True))
# Bounded: a stand-in left behind ends by itself.
stop.wait(600)
print("[stand-in collector] stopping", flush=True)
