#!/usr/bin/python3
"""A stand-in for the collector's API of the releases that serve gRPC.

A real gRPC server (grpcio) answers GetComponents and GetMeta of
vector.observability.v1.ObservabilityService with messages encoded from
observability.proto (compiled with protoc when this starts). A small front
listens on the API address: connections that open with the HTTP/2 preface are
handed to the gRPC server, plain HTTP/1.1 `GET /health` is answered by the
front itself, as the collector does on one port.

What it answers is read from a JSON scenario file at every request, so one
server serves a whole table of cases:

  health          status of GET /health (200)
  components      {"type": message name, "message": dict} encoded with the
                  .proto; or {"raw_hex": "..."} sent as the message bytes; or
                  {"huge_id": N}, one component whose id is N bytes long
  components_error / meta_error
                  {"code": "UNAVAILABLE", "message": "..."}: ends the call with
                  that status instead
  meta            like components, for GetMeta
  delay_ms        the handler waits this long before answering
  tamper          "compressed": the first message of each answer is marked
                  compressed; "length": its length prefix claims 1000 bytes
                  more than follow. Done by the front on the HTTP/2 frames.
  drip_ms         the front passes the server's bytes on one at a time, this
                  many milliseconds apart

Every call is appended to the log file as one JSON line.
"""

import argparse
import importlib
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
from concurrent import futures

import grpc
from google.protobuf import json_format

SERVICE = "vector.observability.v1.ObservabilityService"
PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
HEAD_LIMIT = 64 * 1024


def compile_proto(proto, out):
    subprocess.run(["protoc", "-I", os.path.dirname(proto), "--python_out", out, proto], check=True)
    sys.path.insert(0, out)
    return importlib.import_module(os.path.splitext(os.path.basename(proto))[0] + "_pb2")


class Stand:
    def __init__(self, pb, scenario, log):
        self.pb = pb
        self.scenario_path = scenario
        self.log_path = log
        self.log_lock = threading.Lock()

    def scenario(self):
        try:
            with open(self.scenario_path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def record(self, entry):
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def encode(self, spec, default_type):
        if "raw_hex" in spec:
            return bytes.fromhex(spec["raw_hex"])
        if "huge_id" in spec:
            message = self.pb.GetComponentsResponse()
            component = message.components.add()
            component.component_id = "x" * int(spec["huge_id"])
            component.component_type = self.pb.COMPONENT_TYPE_SOURCE
            return message.SerializeToString()
        message = getattr(self.pb, spec.get("type", default_type))()
        json_format.ParseDict(spec.get("message", {}), message)
        return message.SerializeToString()

    def handler(self, name, answer_key, default_type):
        def handle(request, context):
            scenario = self.scenario()
            self.record({"method": name, "request_hex": request.hex(),
                         "metadata": {k: v for k, v in context.invocation_metadata()}})
            if scenario.get("delay_ms"):
                time.sleep(scenario["delay_ms"] / 1000.0)
            error = scenario.get(answer_key + "_error")
            if error:
                context.abort(getattr(grpc.StatusCode, error["code"]), error.get("message", ""))
            return self.encode(scenario.get(answer_key, {}), default_type)
        # No (de)serializers: the handler sees and returns the message bytes.
        return grpc.unary_unary_rpc_method_handler(handle)


class Tamper:
    """Rewrites the first gRPC message prefix of each stream in the server's
    HTTP/2 DATA frames."""

    def __init__(self, mode):
        self.mode = mode
        self.pending = b""
        self.seen = set()

    def feed(self, data):
        if not self.mode:
            return data
        self.pending += data
        out = b""
        while len(self.pending) >= 9:
            length = int.from_bytes(self.pending[0:3], "big")
            if len(self.pending) < 9 + length:
                break
            frame = bytearray(self.pending[:9 + length])
            self.pending = self.pending[9 + length:]
            kind, flags = frame[3], frame[4]
            stream = int.from_bytes(frame[5:9], "big") & 0x7FFFFFFF
            start = 9 + (1 if flags & 0x8 else 0)
            if kind == 0 and stream not in self.seen and len(frame) - start >= 5:
                self.seen.add(stream)
                if self.mode == "compressed":
                    frame[start] = 1
                elif self.mode == "length":
                    claimed = int.from_bytes(frame[start + 1:start + 5], "big") + 1000
                    frame[start + 1:start + 5] = claimed.to_bytes(4, "big")
            out += bytes(frame)
        return out


def pipe(source, target, transform=None, drip=0.0):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if transform:
                data = transform(data)
            if drip:
                for i in range(len(data)):
                    target.sendall(data[i:i + 1])
                    time.sleep(drip)
            else:
                target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def answer_http1(conn, head, stand):
    while b"\r\n\r\n" not in head and len(head) < HEAD_LIMIT:
        data = conn.recv(4096)
        if not data:
            return
        head += data
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    stand.record({"http1": line})
    if len(parts) >= 2 and parts[0] == "GET" and parts[1] == "/health":
        status = int(stand.scenario().get("health", 200))
        body = b'{"ok":true}' if status == 200 else b'{"ok":false}'
    else:
        status, body = 404, b"not found"
    conn.sendall(b"HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n%s" % (status, len(body), body))


def front(conn, grpc_port, stand):
    with conn:
        head = b""
        while len(head) < len(PREFACE) and PREFACE.startswith(head):
            data = conn.recv(len(PREFACE) - len(head))
            if not data:
                return
            head += data
        if head != PREFACE:
            answer_http1(conn, head, stand)
            return
        scenario = stand.scenario()
        backend = socket.create_connection(("127.0.0.1", grpc_port))
        with backend:
            backend.sendall(head)
            up = threading.Thread(target=pipe, args=(conn, backend), daemon=True)
            up.start()
            pipe(backend, conn, Tamper(scenario.get("tamper", "")).feed, scenario.get("drip_ms", 0) / 1000.0)
            up.join(timeout=5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--proto", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    # Ended by the test with SIGTERM: leave at once, threads and all.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    stand = Stand(compile_proto(args.proto, os.path.dirname(os.path.abspath(args.scenario))), args.scenario, args.log)
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=8))
    server.add_generic_rpc_handlers((grpc.method_handlers_generic_handler(SERVICE, {
        "GetComponents": stand.handler("GetComponents", "components", "GetComponentsResponse"),
        "GetMeta": stand.handler("GetMeta", "meta", "GetMetaResponse"),
    }),))
    grpc_port = server.add_insecure_port("127.0.0.1:0")
    server.start()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # The C++ stand-ins bind with SO_REUSEPORT alone: connections this one
    # closed must not keep them off the port for the TIME-WAIT period.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(64)
    with open(args.ready + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(args.ready + ".tmp", args.ready)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=front, args=(conn, grpc_port, stand), daemon=True).start()


if __name__ == "__main__":
    main()
