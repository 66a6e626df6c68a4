#!/usr/bin/python3
"""A stand-in for the collector's metrics endpoint (GET /metrics).

The text is written by the Prometheus client library (prometheus_client's
generate_latest), from metric families with the names and labels the
collector uses, so that its escaping and number forms are the library's,
not ours.

What it answers is read from a JSON scenario file at every request:

  metrics   [{"name": "vector_buffer_size_bytes", "type": "gauge" | "counter",
              "labels": {"component_id": "...", ...},
              "value": 12 | "NaN" | "+Inf" | "-Inf"}]
            families are formed from the entries in order; a counter's name
            ends in _total
  status    HTTP status of the answer (200)
  raw       text sent instead of the library's (for malformed answers)
  huge      answer with this many bytes of valid-looking samples
  drip_s    the answer comes one byte every this many seconds
  delay_s   the answer waits this long first

Every request's line is appended to the log file.
"""

import argparse
import http.server
import json
import os
import sys
import time

from prometheus_client import CollectorRegistry, generate_latest
from prometheus_client.core import CounterMetricFamily, GaugeMetricFamily


def number(value):
    if isinstance(value, str):
        return float(value.replace("+", ""))
    return value


class Families:
    """A collector that hands the scenario's families to the library."""

    def __init__(self, entries):
        self.entries = entries

    def collect(self):
        families = {}
        for e in self.entries:
            labels = e.get("labels", {})
            names = sorted(labels)
            key = (e["name"], e.get("type", "gauge"), tuple(names))
            family = families.get(key)
            if family is None:
                if key[1] == "counter":
                    family = CounterMetricFamily(e["name"], "stand-in", labels=names)
                else:
                    family = GaugeMetricFamily(e["name"], "stand-in", labels=names)
                families[key] = family
            family.add_metric([labels[n] for n in names], number(e["value"]))
        return list(families.values())


def huge_body(size):
    line = b'vector_component_errors_total{component_id="morvane_sink_app",component_kind="sink"} 1\n'
    return (line * (size // len(line) + 1))[:size]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(self.server.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"request": self.requestline}) + "\n")
        try:
            with open(self.server.scenario_path, encoding="utf-8") as f:
                scenario = json.load(f)
        except FileNotFoundError:
            scenario = {}
        if self.path != "/metrics":
            self.answer(404, b"not found\n", 0)
            return
        if "huge" in scenario:
            body = huge_body(scenario["huge"])
        elif "raw" in scenario:
            body = scenario["raw"].encode("utf-8", "surrogateescape")
        else:
            registry = CollectorRegistry()
            registry.register(Families(scenario.get("metrics", [])))
            body = generate_latest(registry)
        time.sleep(scenario.get("delay_s", 0))
        self.answer(scenario.get("status", 200), body, scenario.get("drip_s", 0))

    def answer(self, status, body, drip):
        try:
            self.send_response(status)
            self.send_header("Content-Type", "text/plain; version=0.0.4")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if not drip:
                self.wfile.write(body)
                return
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(drip)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--scenario", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--ready", required=True)
    args = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.scenario_path = args.scenario
    server.log_path = args.log
    tmp = args.ready + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.ready)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
