#!/usr/bin/env python3
"""A throwaway ingestion endpoint for the demo: answers 200 to POST and HEAD on
127.0.0.1 and prints what it received. Usage: demo_endpoint.py PORTFILE"""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        auth = "with a bearer token" if self.headers.get("Authorization") else "without a token"
        print(f"  endpoint received POST {self.path} {body.decode(errors='replace')!r} {auth}", flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        print(f"  endpoint received HEAD {self.path}", flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as f:
    f.write(str(server.server_address[1]))
server.serve_forever()
