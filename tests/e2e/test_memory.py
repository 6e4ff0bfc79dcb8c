"""Memory against the evidence kept. A stream of about 1 MB that inflates to
1.2 GB of evidence keeps at most the fragment budget, and the peak resident
memory of velmar stays within 1.5 times the bytes it keeps plus a constant of
one event being assembled and the program itself: for a query in readable and
JSON form, and for two concurrent calls of one MCP server, which share one
budget; there each call assembles its own events, so the constant holds one
event per concurrent call. The figures are compared, not the time taken."""

import json
import os
import re
import subprocess
import sys
import zlib

import pytest

from fake_service import Response, Send
from mcp_session import McpSession

J = "0123456789abcdef0123456789abcdef"
STREAM = "/tickers/AAPL/query/stream"
JOBS = re.compile(r"/tickers/AAPL/query/jobs/.+")
MIB = 1 << 20
BUDGET = 256 * MIB
EVENTS, EVENT_MIB = 20, 60
HEAD = b'{"id":%d,"title":"t","quote":"'
TAIL = b'"}'
# One event being assembled (the per-event bound), and the program itself.
CONSTANT = 64 * MIB + 32 * MIB


def fragment_size(i):
    return len(HEAD % i) + EVENT_MIB * MIB + len(TAIL)


def kept_bytes():
    """The fragments a budget of BUDGET keeps: the first ones that fit whole."""
    kept, n = 0, 0
    while n < EVENTS and kept + fragment_size(n + 1) <= BUDGET:
        n += 1
        kept += fragment_size(n)
    return n, kept


@pytest.fixture(autouse=True)
def plain_build(velmar_bin):
    """A sanitizer's shadow memory and quarantine make the figures meaningless."""
    data = velmar_bin.read_bytes()
    if b"__asan_init" in data or b"__tsan_init" in data:
        pytest.skip("resident memory is measured on a build without sanitizers")


@pytest.fixture(scope="module")
def bomb():
    """The stream gzipped: accepted, then EVENTS evidence events of EVENT_MIB MiB."""
    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    out = [z.compress(b'event: accepted\ndata: {"job_id":"%s"}\n\n' % J.encode())]
    block = b"a" * MIB
    for i in range(1, EVENTS + 1):
        out.append(z.compress(b"event: evidence\ndata: " + HEAD % i))
        out += [z.compress(block) for _ in range(EVENT_MIB)]
        out.append(z.compress(TAIL + b"\n\n"))
    out.append(z.flush())
    return b"".join(out)


def serve(fake_service, bomb):
    fake_service.route("POST", STREAM, Response(
        200, [("Content-Type", "text/event-stream"), ("Content-Encoding", "gzip")], [Send(bomb)]))
    fake_service.route("GET", JOBS, Response(404, [("Content-Type", "application/json")],
                                             [Send(b'{"error":"gone"}')]))


def peak_bytes(rusage):
    # ru_maxrss is in KiB on Linux, in bytes on macOS.
    return rusage.ru_maxrss if sys.platform == "darwin" else rusage.ru_maxrss * 1024


def tail_of(path, n=4096):
    with open(path, "rb") as f:
        f.seek(max(0, os.path.getsize(path) - n))
        return f.read()


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_query_keeps_the_budget_and_no_more(sandbox, credentials, fake_service, bomb, json_mode):
    serve(fake_service, bomb)
    n, kept = kept_bytes()
    out_path = sandbox.root / "out"
    with open(out_path, "wb") as out:
        p = subprocess.Popen([str(sandbox.binary), *(["--json"] if json_mode else []), "query",
                              "--server", fake_service.url, "--ticker", "AAPL", "q"],
                             env=sandbox.env(), stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.PIPE, cwd=sandbox.root)
        err = p.stderr.read()
        _, status, rusage = os.wait4(p.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 1
    dropped = EVENTS - n
    if json_mode:
        assert f'"partial": {n},\n  "partial_dropped": {dropped},'.encode() in tail_of(out_path)
    else:
        assert f"已恢复 {n} 条部分证据。\n[velmar] 另有 {dropped} 条证据碎片".encode() in err
        assert out_path.stat().st_size > kept
    assert "已保留的证据碎片达到 256 MiB 上限".encode() in err
    peak = peak_bytes(rusage)
    assert peak <= 1.5 * kept + CONSTANT, (peak // MIB, kept // MIB)


def test_mcp_calls_share_one_budget(sandbox, credentials, fake_service, bomb):
    serve(fake_service, bomb)
    n, kept = kept_bytes()
    s = McpSession(sandbox, ["--server", fake_service.url])
    s.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                             "clientInfo": {"name": "t", "version": "1"}})
    args = {"ticker": "AAPL", "question": "q", "wait_seconds": 0}
    ids = [s.request("tools/call", {"name": "velmar_query", "arguments": args}) for _ in range(2)]
    results = {}
    while len(results) < 2:
        line = s._queue.get(timeout=120)
        assert line is not None, "the server ended early"
        msg = json.loads(line)
        if msg.get("id") in ids:
            results[msg["id"]] = msg["result"]["structuredContent"]
    s.proc.stdin.close()
    _, status, rusage = os.wait4(s.proc.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    # Between them the two calls kept no more than one budget's worth.
    counts = sorted((r["partial"], r["partial_dropped"]) for r in results.values())
    assert sum(c for c, _ in counts) <= n and all(c + d == EVENTS for c, d in counts), counts
    peak = peak_bytes(rusage)
    assert peak <= 1.5 * kept + CONSTANT + 64 * MIB, (peak // MIB, kept // MIB)
