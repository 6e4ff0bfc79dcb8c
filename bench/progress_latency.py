#!/usr/bin/env python3
"""Progress latency of `velmar query`: how long after the service finishes an
event (sends its closing blank line) the phase shows up on velmar's stderr.

Starts the e2e fake service with a stream of N progress events with distinct
phases, spaced by a fixed interval, stamps each closing blank line as it is
sent, runs the built binary with stderr on a pipe read unbuffered, stamps each
"[velmar] <phase>" as it arrives, and prints median, p95 and max in ms. Both
stamps come from time.perf_counter in this one process.

    /usr/bin/python3 bench/progress_latency.py [--events 50] [--interval 0.1]
"""

import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from fake_service import FakeService, Pause, sse, sse_event  # noqa: E402

BLANK_CHUNK = b"1\r\n\n\r\n"  # a lone "\n" in chunked framing: the line that ends an event


class _StampedConn:
    """Passes writes through and stamps each event's closing blank line."""

    def __init__(self, conn, sent, lock):
        self._conn, self._sent, self._lock = conn, sent, lock
        self._phase = None

    def sendall(self, data):
        # Stamped just before the write: the reader of velmar's stderr runs on another
        # thread of this process and may see the phase before sendall has returned.
        now = time.perf_counter()
        self._conn.sendall(data)
        if data == BLANK_CHUNK and self._phase is not None:
            with self._lock:
                self._sent[self._phase] = now
            self._phase = None
        elif b'"phase":"' in data:
            self._phase = data.split(b'"phase":"', 1)[1].split(b'"', 1)[0].decode()

    def __getattr__(self, name):
        return getattr(self._conn, name)


class TimedService(FakeService):
    def __init__(self):
        super().__init__()
        self.sent = {}
        self.sent_lock = threading.Lock()

    def _write(self, conn, resp):
        super()._write(_StampedConn(conn, self.sent, self.sent_lock), resp)


def progress_stream(phases, interval):
    steps = [sse_event("accepted", {"job_id": "0" * 32})]
    for phase in phases:
        event = sse_event("progress", json.dumps({"phase": phase}, separators=(",", ":")))
        steps += [event[:-1], event[-1:], Pause(interval)]  # the blank line goes out alone
    steps.append(sse_event("result", b'{"evidences":[],"stats":{}}'))
    return sse(*steps)


def read_stderr(proc, phases):
    """Reads stderr as it comes; returns the arrival time of each phase's text."""
    markers = {p: f"[velmar] {p}".encode() for p in phases}
    seen, buf, fd = {}, b"", proc.stderr.fileno()
    while True:
        chunk = os.read(fd, 65536)
        now = time.perf_counter()
        if not chunk:
            return seen, buf
        buf += chunk
        for phase, marker in markers.items():
            if phase not in seen and marker in buf:
                seen[phase] = now


def percentile(sorted_values, q):
    """Nearest-rank percentile."""
    return sorted_values[max(0, math.ceil(q * len(sorted_values)) - 1)]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--events", type=int, default=50)
    ap.add_argument("--interval", type=float, default=0.1, help="seconds between events")
    ap.add_argument("--binary", default=str(REPO / "build" / "velmar"))
    args = ap.parse_args(argv)

    phases = [f"phase-{i:03d}" for i in range(args.events)]
    svc = TimedService().start()
    svc.route("POST", "/tickers/AAPL/query/stream", progress_stream(phases, args.interval))
    try:
        with tempfile.TemporaryDirectory() as cfg:
            Path(cfg, "credentials.json").write_text('{"token":"bench"}')
            env = {"PATH": "/usr/bin:/bin", "HOME": cfg, "BRAXLUND_CONFIG_DIR": cfg,
                   "LANG": "C.UTF-8"}
            proc = subprocess.Popen(
                [args.binary, "query", "--server", svc.url, "--ticker", "AAPL", "bench"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                env=env, bufsize=0)
            seen, text = read_stderr(proc, phases)
            code = proc.wait(30)
    finally:
        svc.stop()

    with svc.sent_lock:
        sent = dict(svc.sent)
    missing = [p for p in phases if p not in seen or p not in sent]
    if code != 0 or missing:
        print(f"velmar exited {code}; phases without both stamps: {missing[:5]}"
              f"{' ...' if len(missing) > 5 else ''}\nstderr tail: {text[-400:]!r}",
              file=sys.stderr)
        return 1
    lat = sorted((seen[p] - sent[p]) * 1000 for p in phases)
    print(f"progress latency over {len(lat)} events, {args.interval * 1000:.0f} ms apart: "
          f"median {statistics.median(lat):.2f} ms, p95 {percentile(lat, 0.95):.2f} ms, "
          f"max {lat[-1]:.2f} ms (min {lat[0]:.2f} ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
