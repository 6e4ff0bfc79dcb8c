"""Memory against the evidence kept. A stream of about 1 MB that inflates to
1.2 GB of evidence keeps at most the fragment budget, and the peak resident
memory of velmar stays within 1.5 times the bytes it keeps plus a constant of
one event being assembled and the program itself: for a query in readable and
JSON form, also when its fragments are not evidence records and are shown as
text, and for concurrent calls of one MCP server. Their calls share one budget,
which also counts the events being assembled and a result, so however many
calls run, the peak stays within 1.5 times the budget plus the same constant.
The figures are compared, not the time taken."""

import json
import os
import re
import socket
import subprocess
import sys
import threading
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
MIN_KEPT = 2


def fragment_size(i):
    return len(HEAD % i) + EVENT_MIB * MIB + len(TAIL)


def kept_bytes(events=EVENTS):
    """The most fragments a budget of BUDGET keeps: the first ones that fit whole. The
    event being read counts too, with what its buffer has allocated (up to twice its
    size), so fewer may be kept; at least MIN_KEPT fit beside any one event."""
    kept, n = 0, 0
    while n < events and kept + fragment_size(n + 1) <= BUDGET:
        n += 1
        kept += fragment_size(n)
    return n, kept


@pytest.fixture(scope="module", autouse=True)
def plain_build(velmar_bin):
    """A sanitizer's shadow memory and quarantine make the figures meaningless.
    Module-scoped, so that it runs, and skips, before the bombs are made."""
    data = velmar_bin.read_bytes()
    if b"__asan_init" in data or b"__tsan_init" in data:
        pytest.skip("resident memory is measured on a build without sanitizers")


def gzipped_stream(head, tail, events=EVENTS):
    """Accepted, then events evidence events of EVENT_MIB MiB between head % i and tail."""
    z = zlib.compressobj(1, zlib.DEFLATED, 31)
    out = [z.compress(b'event: accepted\ndata: {"job_id":"%s"}\n\n' % J.encode())]
    block = b"a" * MIB
    for i in range(1, events + 1):
        out.append(z.compress(b"event: evidence\ndata: " + head % i))
        out += [z.compress(block) for _ in range(EVENT_MIB)]
        out.append(z.compress(tail + b"\n\n"))
    out.append(z.flush())
    return b"".join(out)


@pytest.fixture(scope="module")
def bomb():
    """Evidence records."""
    return gzipped_stream(HEAD, TAIL)


@pytest.fixture(scope="module")
def string_bomb():
    """Fragments that are JSON strings, not records: readable output shows the list as text."""
    return gzipped_stream(b'"%d', b'"')


def serve(fake_service, bomb):
    fake_service.route("POST", STREAM, Response(
        200, [("Content-Type", "text/event-stream"), ("Content-Encoding", "gzip")], [Send(bomb)]))
    fake_service.route("GET", JOBS, Response(404, [("Content-Type", "application/json")],
                                             [Send(b'{"error":"gone"}')]))


# Runs velmar as its child and writes the child's peak resident memory to a
# file once it ends. A process started straight from pytest would report the
# peak of the pytest process it was forked from, which grows with the replies
# that earlier tests read; this small parent keeps that out of the figure.
WRAPPER = """#!{python}
import os, sys
pid = os.fork()
if pid == 0:
    os.execv({binary!r}, [{binary!r}] + sys.argv[1:])
_, status, rusage = os.wait4(pid, 0)
with open({out!r}, "w") as f:
    f.write(str(rusage.ru_maxrss))
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
"""


def measured(sandbox):
    """Points sandbox.binary at a parent that measures velmar; returns the peak's reader."""
    wrapper, out = sandbox.root / "measured-velmar", sandbox.root / "peak"
    wrapper.write_text(WRAPPER.format(python=sys.executable, binary=str(sandbox.binary),
                                      out=str(out)))
    wrapper.chmod(0o755)
    sandbox.binary = wrapper
    # ru_maxrss is in KiB on Linux, in bytes on macOS.
    scale = 1 if sys.platform == "darwin" else 1024
    return lambda: int(out.read_text()) * scale


def tail_of(path, n=4096):
    with open(path, "rb") as f:
        f.seek(max(0, os.path.getsize(path) - n))
        return f.read()


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_query_keeps_the_budget_and_no_more(sandbox, credentials, fake_service, bomb, json_mode):
    serve(fake_service, bomb)
    n, kept = kept_bytes()
    peak_bytes = measured(sandbox)
    out_path = sandbox.root / "out"
    with open(out_path, "wb") as out:
        p = subprocess.Popen([str(sandbox.binary), *(["--json"] if json_mode else []), "query",
                              "--server", fake_service.url, "--ticker", "AAPL", "q"],
                             env=sandbox.env(), stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.PIPE, cwd=sandbox.root)
        err = p.stderr.read()
        status = p.wait()
    assert status == 1
    if json_mode:
        counts = re.search(rb'"partial": (\d+),\n  "partial_dropped": (\d+),', tail_of(out_path))
    else:
        counts = re.search("已恢复 (\\d+) 条部分证据。\n\\[velmar\\] 另有 (\\d+) 条证据碎片".encode(), err)
    assert counts, err[-2000:]
    got, dropped = int(counts[1]), int(counts[2])
    assert MIN_KEPT <= got <= n and got + dropped == EVENTS, (got, dropped)
    if not json_mode:
        assert out_path.stat().st_size > got * EVENT_MIB * MIB
    assert "已保留的证据碎片达到 256 MiB 上限".encode() in err
    peak = peak_bytes()
    assert peak <= 1.5 * kept + CONSTANT, (peak // MIB, kept // MIB)


def test_readable_list_of_other_fragments_is_not_held_twice(sandbox, credentials, fake_service,
                                                            string_bomb):
    serve(fake_service, string_bomb)
    peak_bytes = measured(sandbox)
    out_path = sandbox.root / "out"
    with open(out_path, "wb") as out:
        p = subprocess.Popen([str(sandbox.binary), "query", "--server", fake_service.url,
                              "--ticker", "AAPL", "q"],
                             env=sandbox.env(), stdin=subprocess.DEVNULL, stdout=out,
                             stderr=subprocess.PIPE, cwd=sandbox.root)
        err = p.stderr.read()
        status = p.wait()
    assert status == 1
    counts = re.search("已恢复 (\\d+) 条部分证据。".encode(), err)
    assert counts and int(counts[1]) >= MIN_KEPT, err[-2000:]
    n = int(counts[1])
    kept = n * EVENT_MIB * MIB
    # The list as text: the fragments with their separators, nothing cut.
    assert out_path.stat().st_size >= kept + n
    with open(out_path, "rb") as f:
        assert f.read(8) == b'["1aaaaa'
    assert tail_of(out_path, 8) == b'aaaaa"]\n'
    peak = peak_bytes()
    print(f"readable list of {n} string fragments: peak {peak // MIB} MiB")
    assert peak <= 1.5 * kept + CONSTANT, (peak // MIB, kept // MIB)


# Two calls of the whole stream; sixteen (the most that run at once) of a
# shorter one, each assembling its 60 MiB events at the same time.
@pytest.mark.parametrize("calls,events", [(2, EVENTS), (16, 3)], ids=["2-calls", "16-calls"])
def test_mcp_calls_share_one_budget(sandbox, credentials, fake_service, calls, events):
    serve(fake_service, gzipped_stream(HEAD, TAIL, events))
    n, _ = kept_bytes(events)
    peak_bytes = measured(sandbox)
    s = McpSession(sandbox, ["--server", fake_service.url])
    s.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                             "clientInfo": {"name": "t", "version": "1"}})
    args = {"ticker": "AAPL", "question": "q", "wait_seconds": 0}
    ids = [s.request("tools/call", {"name": "velmar_query", "arguments": args})
           for _ in range(calls)]
    results = {}
    while len(results) < calls:
        line = s._queue.get(timeout=300)
        assert line is not None, "the server ended early"
        msg = json.loads(line)
        if msg.get("id") in ids:
            results[msg["id"]] = msg["result"]["structuredContent"]
    s.proc.stdin.close()
    assert s.proc.wait() == 0
    counts = sorted((r["partial"], r["partial_dropped"]) for r in results.values())
    peak = peak_bytes()
    print(f"{calls} MCP calls: peak {peak // MIB} MiB, kept and dropped {counts}")
    # Between them the calls kept no more than one budget's worth, and every
    # fragment was either kept or counted as dropped.
    assert sum(c for c, _ in counts) <= n and all(c + d == events for c, d in counts), counts
    # The events being assembled draw from the same budget as the fragments
    # kept, so the bound does not grow with the number of calls.
    assert peak <= 1.5 * BUDGET + CONSTANT, peak // MIB


# A job record of about 200 MB, read by sixteen velmar_result calls at once.
RECORD_QUOTE_BYTES = 200 * 1000 * 1000
RESULT_CALLS = 16
# The process's budget: the evidence the streams keep beside the largest
# reply, and room for small replies beside both.
PROCESS_BUDGET = (512 + 32) * MIB


def big_record():
    return (b'{"job_id":"%s","status":"completed","message":"","evidences":[{"id":1,"title":"t",'
            b'"quote":"' % J.encode() + b"a" * RECORD_QUOTE_BYTES + b'"}],"stats":{}}')


@pytest.fixture
def record_service():
    """Answers every request with the big record. Unlike the fake service it sends
    without a time limit, so a client that reads the reply only once its memory is
    free is not cut off meanwhile."""
    record = big_record()
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
            b"Connection: close\r\n\r\n" % len(record))
    srv = socket.create_server(("127.0.0.1", 0))
    srv.listen(RESULT_CALLS * 2)
    requests = []

    def answer(conn):
        with conn:
            buf = b""
            while b"\r\n\r\n" not in buf:
                more = conn.recv(65536)
                if not more:
                    return
                buf += more
            requests.append(buf.split(b"\r\n", 1)[0])
            try:
                conn.sendall(head)
                conn.sendall(record)
            except OSError:
                pass

    def serve():
        while True:
            try:
                conn, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=answer, args=(conn,), daemon=True).start()

    threading.Thread(target=serve, daemon=True).start()
    yield "http://127.0.0.1:%d" % srv.getsockname()[1], requests, len(record)
    srv.close()


def answer_lines(pipe, n):
    """The first n lines of pipe after the first, each as (its first 200 bytes, its
    length, how many of its bytes are "a", its last 4096 bytes), read in pieces: a
    long line is never held whole."""
    assert pipe.readline(), "the server ended early"  # the answer to initialize
    head, size, letters, tail = b"", 0, 0, b""
    while n > 0:
        piece = pipe.read1(1 << 20)
        assert piece, "the server ended early"
        while piece and n > 0:
            end = piece.find(b"\n")
            part = piece if end < 0 else piece[:end]
            head = head if len(head) >= 200 else (head + part)[:200]
            size += len(part)
            letters += part.count(b"a")
            tail = (tail + part)[-4096:]
            if end < 0:
                break
            yield head, size, letters, tail
            n -= 1
            head, size, letters, tail = b"", 0, 0, b""
            piece = piece[end + 1:]


def test_mcp_result_calls_hold_their_records_within_the_budget(sandbox, credentials,
                                                                record_service):
    url, requests, record_bytes = record_service
    peak_bytes = measured(sandbox)
    proc = subprocess.Popen([str(sandbox.binary), "--server", url, "mcp"], env=sandbox.env(),
                            cwd=sandbox.root, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)

    def send(id, method, params):
        proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": id, "method": method,
                                     "params": params}).encode() + b"\n")
        proc.stdin.flush()

    send(0, "initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                           "clientInfo": {"name": "t", "version": "1"}})
    args = {"ticker": "AAPL", "job_id": J, "wait_seconds": 0}
    for i in range(1, RESULT_CALLS + 1):
        send(i, "tools/call", {"name": "velmar_result", "arguments": args})
    answers = {}
    for head, size, letters, tail in answer_lines(proc.stdout, RESULT_CALLS):
        id = json.loads(head[:head.index(b',"result"')] + b"}")["id"]
        answers[id] = (size, letters, b'"isError":true' in tail, tail[-1500:])
    proc.stdin.close()
    assert proc.wait() == 0
    assert sorted(answers) == list(range(1, RESULT_CALLS + 1))
    for id, (size, letters, failed, tail) in answers.items():
        # Each answer carries the whole record.
        assert not failed and size > record_bytes and letters >= RECORD_QUOTE_BYTES, (id, tail)
    peak = peak_bytes()
    print(f"{RESULT_CALLS} result calls on {record_bytes // MIB} MiB records: peak {peak // MIB} MiB,"
          f" {len(requests)} requests")
    assert peak <= 1.5 * PROCESS_BUDGET + CONSTANT, peak // MIB
