#!/usr/bin/env python3
"""velmar's data-path benchmark: every figure beside its peer from the same run.

Generates its inputs once into a cache (a Server-Sent Events stream at three
sizes and one large job record), serves them on loopback with sendfile so the
serving side is never the bottleneck, and prints one table:

  stream      velmar query vs curl -sN (MB/s, peak RSS), at three sizes
  result      velmar result, readable and --json, vs curl | jq . and
              curl | python3 -m json.tool (MB/s, peak RSS)
  latency     evidence events 10 ms apart: velmar stderr vs curl stdout
  idle abort  watchdog line to process exit
  start-up    velmar version vs a static C hello-world

Run through scripts/bench.sh, which builds the release binary first. Sizes
come from the environment: BENCH_EVENTS (largest stream, evidence events of
about 1 KB, default 200000), BENCH_JOB_EVIDENCES (default 50000), BENCH_RUNS
(repetitions, best kept, default 3), BENCH_LAT_EVENTS (default 500).
"""

import json
import math
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
CACHE = Path(os.environ.get("BENCH_CACHE", REPO / ".bench-cache"))
BINARY = Path(os.environ.get("BENCH_BINARY", REPO / "build-release" / "velmar"))
EVENTS = int(os.environ.get("BENCH_EVENTS", "200000"))
JOB_EVIDENCES = int(os.environ.get("BENCH_JOB_EVIDENCES", "50000"))
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
LAT_EVENTS = int(os.environ.get("BENCH_LAT_EVENTS", "500"))
LAT_INTERVAL = 0.010
JOB_ID = "0123456789abcdef0123456789abcdef"
INPUT_VERSION = "1"  # bump when the generators change

# ------------------------------------------------------------------ inputs

WORDS = ("gross margin revenue guidance quarter supply chain services iPhone "
         "毛利率 环比 同比 服务业务 供应链 季度 指引 汇率 影响 下降 上升").split()


def evidence_item(rng, i):
    quote = " ".join(rng.choice(WORDS) for _ in range(rng.randint(60, 90)))
    quote = quote.replace(" 季度", "\n季度").replace(" iPhone", " \"iPhone\"\t")
    return {
        "id": i,
        "quote": quote,
        "docId": f"doc-{i:08d}",
        "title": f"AAPL 10-Q 2026 Q{i % 4 + 1} — Management's Discussion <{i}> & Analysis",
        "canonicalUrl": f"https://corpus.example/doc/{i:08d}?part=mdna&line={i % 900}",
        "lineRange": [i % 900, i % 900 + 12],
        "observedAt": None if i % 7 == 0 else "2026-05-01T12:00:00Z",
        "evidenceTier": ("primary", "secondary", "tertiary")[i % 3],
        "context": "Item 2. Management’s Discussion and Analysis — gross margin 毛利率",
    }


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


def sse_event(name, data):
    return b"event: " + name.encode() + b"\ndata: " + data + b"\n\n"


STATS = {"toolCalls": 42, "llmCalls": 17, "elapsedMs": 93512,
         "searchTools": ["bm25", "embedding", "sql"], "embeddingUnavailable": False}


def write_stream(path, events):
    rng = random.Random(events)
    with open(path + ".tmp", "wb") as f:
        f.write(sse_event("accepted", compact({"job_id": JOB_ID})))
        for i in range(1, events + 1):
            if i % 1000 == 1:
                f.write(sse_event("progress", compact({"phase": f"retrieve-{i // 1000}"})))
            f.write(sse_event("evidence", compact(evidence_item(rng, i))))
        kept = [evidence_item(rng, i) for i in range(1, 21)]
        f.write(sse_event("result", compact({"evidences": kept, "stats": STATS})))
    os.replace(path + ".tmp", path)


def write_job(path, evidences):
    rng = random.Random(evidences)
    items = [evidence_item(rng, i) for i in range(1, evidences + 1)]
    body = compact({"job_id": JOB_ID, "status": "completed", "message": "",
                    "evidences": items, "stats": STATS})
    with open(path + ".tmp", "wb") as f:
        f.write(body)
    os.replace(path + ".tmp", path)


def stream_sizes():
    return [EVENTS // 4, EVENTS // 2, EVENTS]


def prepare_inputs():
    CACHE.mkdir(parents=True, exist_ok=True)
    files = {}
    for n in stream_sizes():
        p = CACHE / f"stream-{n}-v{INPUT_VERSION}.sse"
        if not p.exists():
            print(f"  generating {p.name} ...", file=sys.stderr)
            write_stream(str(p), n)
        files[f"S{n}"] = p
    p = CACHE / f"job-{JOB_EVIDENCES}-v{INPUT_VERSION}.json"
    if not p.exists():
        print(f"  generating {p.name} ...", file=sys.stderr)
        write_job(str(p), JOB_EVIDENCES)
    files["JOB"] = p
    hello = CACHE / "hello-static"
    if not hello.exists():
        src = CACHE / "hello.c"
        src.write_text('#include <stdio.h>\nint main(void){puts("hello");return 0;}\n')
        subprocess.run(["cc", "-O2", "-static", "-o", str(hello), str(src)], check=True)
    files["HELLO"] = hello
    return files


# ------------------------------------------------------------------ server

class Server:
    """Loopback HTTP/1.1: pre-built files go out with sendfile; two scripted
    routes serve the latency and idle checks. One connection per request."""

    def __init__(self, files):
        self.files = files
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.url = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.sent = {}  # latency: event number -> send time
        self.stop_idle = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    @staticmethod
    def _read_request(conn):
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = conn.recv(65536)
            if not chunk:
                return None
            buf += chunk
        head, _, body = buf.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value)
        while len(body) < length:
            body += conn.recv(65536)
        return lines[0].split(" ")[1]

    def _serve(self, conn):
        with conn:
            target = self._read_request(conn)
            if target is None:
                return
            ticker = target.split("/")[2] if target.startswith("/tickers/") else ""
            stream = target.endswith("/query/stream")
            if ticker == "LAT" and stream:
                return self._latency(conn)
            if ticker == "IDLE" and stream:
                return self._idle(conn)
            key = "JOB" if "/query/jobs/" in target and ticker == "J" else ticker
            path = self.files.get(key)
            if path is None:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
                             b"Connection: close\r\n\r\n")
                return
            ctype = b"application/json" if key == "JOB" else b"text/event-stream"
            size = path.stat().st_size
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: " + ctype +
                         b"\r\nContent-Length: " + str(size).encode() +
                         b"\r\nConnection: close\r\n\r\n")
            with open(path, "rb") as f:
                try:
                    conn.sendfile(f)
                except OSError:
                    pass

    def _latency(self, conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                     b"Connection: close\r\n\r\n" +
                     sse_event("accepted", compact({"job_id": JOB_ID})))
        next_at = time.perf_counter() + LAT_INTERVAL
        for i in range(1, LAT_EVENTS + 1):
            time.sleep(max(0.0, next_at - time.perf_counter()))
            next_at += LAT_INTERVAL
            event = sse_event("evidence", latency_fragment(i))
            self.sent[i] = time.perf_counter()
            conn.sendall(event)
        conn.sendall(sse_event("result", b'{"evidences":[],"stats":{}}'))

    def _idle(self, conn):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                     b"Connection: close\r\n\r\n" +
                     sse_event("accepted", compact({"job_id": JOB_ID})))
        conn.settimeout(10)
        try:
            conn.recv(1)  # until the client gives up
        except OSError:
            pass

    def close(self):
        self.sock.close()


def latency_fragment(i):
    return compact({"id": i, "quote": "q"})


# ------------------------------------------------------------------ measuring

def timed(cmd, env, stdin=None):
    """Runs cmd under /usr/bin/time; returns (seconds, peak RSS in KB, exit code)."""
    with tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name] + cmd, env=env,
                           stdin=stdin or subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        secs = time.perf_counter() - start
        text = rss.read().strip().splitlines()
        kb = int(text[-1]) if text and text[-1].isdigit() else 0
    return secs, kb, p.returncode


def best(cmd, env):
    runs = [timed(cmd, env) for _ in range(RUNS)]
    codes = {r[2] for r in runs}
    return min(r[0] for r in runs), max(r[1] for r in runs), codes


def percentile(values, q):
    return values[max(0, math.ceil(q * len(values)) - 1)]


def latency(server, cmd, env, marker_of, source):
    server.sent.clear()
    markers = {i: marker_of(i) for i in range(1, LAT_EVENTS + 1)}
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE if source == "stdout" else subprocess.DEVNULL,
                         stderr=subprocess.PIPE if source == "stderr" else subprocess.DEVNULL,
                         bufsize=0)
    fd = (p.stdout if source == "stdout" else p.stderr).fileno()
    seen, buf, nxt = {}, b"", 1
    while True:
        chunk = os.read(fd, 1 << 16)
        now = time.perf_counter()
        if not chunk:
            break
        buf += chunk
        while nxt <= LAT_EVENTS and markers[nxt] in buf:
            seen[nxt] = now
            buf = buf[buf.index(markers[nxt]) + len(markers[nxt]):]
            nxt += 1
    p.wait()
    lat = sorted((seen[i] - server.sent[i]) * 1000 for i in seen if i in server.sent)
    if len(lat) < LAT_EVENTS:
        return None
    return percentile(lat, 0.5), percentile(lat, 0.99), lat[-1]


def idle_abort(server, env):
    cmd = [str(BINARY), "query", "--server", server.url, "--ticker", "IDLE",
           "--idle-timeout", "1", "bench"]
    results = []
    for _ in range(RUNS):
        p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, bufsize=0)
        fd, buf, fired = p.stderr.fileno(), b"", None
        while True:
            chunk = os.read(fd, 1 << 16)
            if fired is None and b"idle timeout" in buf + chunk:
                fired = time.perf_counter()
            if not chunk:
                break
            buf += chunk
        p.wait()
        if fired is not None:
            results.append((time.perf_counter() - fired) * 1000)
    return statistics.median(results) if results else None


def startup(cmd, n=200):
    start = time.perf_counter()
    for _ in range(n):
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000 / n


# ------------------------------------------------------------------ table

ROWS = []


def row(work, velmar, peer, ratio="", target="", ok=None):
    mark = "" if ok is None else ("met" if ok else "MISSED")
    ROWS.append((work, velmar, peer, ratio, target, mark))


def print_table():
    head = ("work", "velmar", "peer (same run)", "ratio", "target", "")
    widths = [max(len(r[k]) for r in ROWS + [head]) for k in range(len(head))]
    line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()  # noqa: E731
    print(line(head))
    print("  ".join("-" * w for w in widths))
    for r in ROWS:
        print(line(r))


def mb(n):
    return n / 1e6


def main():
    if not BINARY.exists():
        sys.exit(f"no binary at {BINARY}; run scripts/bench.sh")
    files = prepare_inputs()
    server = Server(files)
    cfg = tempfile.mkdtemp()
    Path(cfg, "credentials.json").write_text('{"token":"bench"}')
    env = {"PATH": "/usr/bin:/bin", "HOME": cfg, "BRAXLUND_CONFIG_DIR": cfg, "LANG": "C.UTF-8"}
    v = str(BINARY)
    try:
        # Stream, largest first, then the scaling check.
        per_mb = []
        for n in reversed(stream_sizes()):
            size = files[f"S{n}"].stat().st_size
            vt, vk, vc = best([v, "query", "--server", server.url, "--ticker", f"S{n}",
                               "bench"], env)
            ct, ck, _ = best(["curl", "-sN", "-X", "POST", "-H", "Content-Type: application/json",
                              "-d", "{}", f"{server.url}/tickers/S{n}/query/stream"], env)
            per_mb.append((size, vt))
            ratio = (mb(size) / vt) / (mb(size) / ct)
            if n == EVENTS:
                row(f"stream {mb(size):.0f} MB: rate", f"{mb(size) / vt:.0f} MB/s",
                    f"curl -sN {mb(size) / ct:.0f} MB/s", f"{ratio:.2f}x curl", ">= 0.5x",
                    ratio >= 0.5)
                row(f"stream {mb(size):.0f} MB: peak RSS", f"{vk / 1024:.0f} MB",
                    f"curl {ck / 1024:.0f} MB", f"{vk * 1024 / size:.2f}x stream", "<= 1.2x",
                    vk * 1024 <= 1.2 * size)
                if vc != {0}:
                    row("stream: exit code", str(sorted(vc)), "", "", "0", False)
        per_mb.sort()
        (s0, t0), (s2, t2) = per_mb[0], per_mb[-1]
        growth = (t2 / t0) / (s2 / s0)
        row("stream scaling", ", ".join(f"{mb(s):.0f} MB {t:.2f}s" for s, t in per_mb), "",
            f"{growth:.2f}x linear", "<= ~1.2x", growth <= 1.25)

        # Result of a large job.
        size = files["JOB"].stat().st_size
        job_url = f"{server.url}/tickers/J/query/jobs/{JOB_ID}"
        jt, jk, _ = best(["sh", "-c", f"curl -s {job_url} | jq . >/dev/null"], env)
        pt, pk, _ = best(["sh", "-c", f"curl -s {job_url} | /usr/bin/python3 -m json.tool"
                          " >/dev/null"], env)
        for label, extra, want in (("readable", [], 10), ("--json", ["--json"], 15)):
            rt, rk, rc = best([v, "result", "--server", server.url, "--ticker", "J"] + extra +
                              [JOB_ID], env)
            ratio = jt / rt
            row(f"result {mb(size):.0f} MB {label}: rate", f"{mb(size) / rt:.1f} MB/s",
                f"jq {mb(size) / jt:.1f}, json.tool {mb(size) / pt:.1f} MB/s",
                f"{ratio:.1f}x jq", f">= {want}x", ratio >= want)
            row(f"result {mb(size):.0f} MB {label}: peak RSS", f"{rk / 1024:.0f} MB",
                f"jq {jk / 1024:.0f}, json.tool {pk / 1024:.0f} MB",
                f"{rk * 1024 / size:.2f}x job", "<= 1.5x", rk * 1024 <= 1.5 * size)
            if rc != {0}:
                row(f"result {label}: exit code", str(sorted(rc)), "", "", "0", False)

        # Event latency.
        vl = latency(server, [v, "query", "--server", server.url, "--ticker", "LAT", "bench"],
                     env, lambda i: b"evidence: %d\n" % i, "stderr")
        cl = latency(server, ["curl", "-sN", "-X", "POST", "-d", "{}",
                              f"{server.url}/tickers/LAT/query/stream"],
                     env, lambda i: b"data: " + latency_fragment(i) + b"\n\n", "stdout")
        fmt = lambda t: "incomplete" if t is None else "p50 %.2f / p99 %.2f / max %.2f ms" % t  # noqa: E731
        ok = None if vl is None or cl is None else vl[1] - cl[1] <= 0.5
        row(f"latency, {LAT_EVENTS} events 10 ms apart", fmt(vl), "curl " + fmt(cl),
            "" if ok is None else f"p99 {vl[1] - cl[1]:+.2f} ms", "p99 <= curl + 0.5 ms",
            False if ok is None else ok)

        idle = idle_abort(server, env)
        row("idle abort to exit", "failed" if idle is None else f"{idle:.1f} ms", "", "",
            "< 100 ms", idle is not None and idle < 100)

        vs = startup([v, "version"])
        hs = startup([str(files["HELLO"])])
        row("start-up (velmar version)", f"{vs:.2f} ms", f"static C hello {hs:.2f} ms",
            f"{vs - hs:+.2f} ms", "report only")
    finally:
        server.close()
        shutil.rmtree(cfg, ignore_errors=True)
    print_table()


if __name__ == "__main__":
    main()
