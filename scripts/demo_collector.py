#!/usr/bin/env python3
"""A stand-in for the Vector collector, for the demo on machines without
Vector. It is NOT Vector and forwards nothing: it answers --version, says what
it was started with, answers the health check on 127.0.0.1:8686 as Vector's
API does, notes SIGHUP and ends on SIGTERM or SIGINT."""
import http.server
import signal
import sys
import threading

if "--version" in sys.argv[1:]:
    print("vector 0.54.0 (demo stand-in, not Vector)")
    sys.exit(0)

print("[stand-in collector] started with: " + " ".join(sys.argv[1:]), flush=True)
print("[stand-in collector] this is not Vector: no log is read or sent", flush=True)


class Health(http.server.BaseHTTPRequestHandler):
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
