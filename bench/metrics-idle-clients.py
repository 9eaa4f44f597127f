#!/usr/bin/env python3
"""Measures the service's /metrics endpoint and its stop with idle clients.

    python3 bench/metrics-idle-clients.py [BINARY] [--clients N] [--scrapes M]

Starts `BINARY sync` (default: build/asan/krel-ad-connector) on a throw-away
configuration that serves /metrics on a free loopback port and schedules
nothing, connects N clients (default 100) that send nothing, and 20% more
that send half a request, then times M scrapes (default 20) and the time from
SIGTERM to the exit of the process with all those clients still connected.
Prints one Markdown table. Not a test: machines and their load differ, so the
numbers are for a report.
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

START_LIMIT_S = 60
SCRAPE_LIMIT_S = 5


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_config(directory, port):
    path = os.path.join(directory, "ad-connector.yml")
    with open(path, "w") as f:
        f.write(
            "ldap:\n  url: 127.0.0.1\n  port: 1\n  user: cn=nobody\n  password: unused\n  base_dn: dc=example\n"
            "integration:\n  uri: http://127.0.0.1:1/upload\n  token: unused\n"
            'automation:\n  schedule:\n    - "0 3 * * * full"\n'
            f"params:\n  unix_sock_path: {directory}/connector.sock\n"
            f"metrics:\n  listen: 127.0.0.1:{port}\n")
    return path


def wait_started(proc):
    deadline = time.monotonic() + START_LIMIT_S
    seen = b""
    os.set_blocking(proc.stdout.fileno(), False)
    while time.monotonic() < deadline:
        chunk = proc.stdout.read() or b""
        seen += chunk
        if b"scheduler is started" in seen:
            return
        if proc.poll() is not None:
            sys.exit("the service ended at start:\n" + seen.decode(errors="replace"))
        time.sleep(0.05)
    sys.exit("the service did not start in time:\n" + seen.decode(errors="replace"))


def scrape(port):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=SCRAPE_LIMIT_S) as s:
        s.sendall(b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    if not reply.startswith(b"HTTP/1.1 200 "):
        sys.exit("scrape failed: " + reply[:200].decode(errors="replace"))
    return time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/asan/krel-ad-connector")
    parser.add_argument("--clients", type=int, default=100)
    parser.add_argument("--scrapes", type=int, default=20)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        port = free_port()
        env = dict(os.environ, LOGGING_WITHOUT_TIME="1", LOG_LEVEL="0")
        proc = subprocess.Popen([args.binary, "sync", "-config", write_config(directory, port)],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        try:
            wait_started(proc)
            clients = [socket.create_connection(("127.0.0.1", port)) for _ in range(args.clients)]
            for _ in range(args.clients // 5):
                c = socket.create_connection(("127.0.0.1", port))
                c.sendall(b"GET /metrics HTTP/1.1\r\nHost: 12")
                clients.append(c)
            times = [scrape(port) for _ in range(args.scrapes)]
            signalled = time.monotonic()
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=60)
            stop = time.monotonic() - signalled
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for c in clients:
            c.close()

    idle = f"{args.clients} idle + {args.clients // 5} half-sent"
    print("| measure | clients connected | min ms | median ms | max ms |")
    print("|---|---|---:|---:|---:|")
    print(f"| scrape of /metrics ({args.scrapes} in a row) | {idle} | {min(times) * 1000:.1f} | "
          f"{statistics.median(times) * 1000:.1f} | {max(times) * 1000:.1f} |")
    print(f"| SIGTERM to exit of sync | {idle} | | {stop * 1000:.0f} | |")


if __name__ == "__main__":
    main()
