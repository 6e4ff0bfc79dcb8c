"""The debug trace of --debug and VELMAR_DEBUG: where the endpoint came from,
which credentials file was read, the proxy, every HTTP exchange and the
recovery decisions, for every command including the MCP server; never the
token, and not one line unless asked for."""

import json
import re

import pytest

from fake_service import Close, json_reply, sse, sse_event
from mcp_session import McpSession
from texts import TOKEN, assert_no_token

J = "0123456789abcdef0123456789abcdef"
STREAM = "/tickers/AAPL/query/stream"
JOB = f"/tickers/AAPL/query/jobs/{J}"
E1 = {"id": 1, "quote": "服务毛利率 73.9%。", "title": "10-K"}
DEBUG = b"[velmar] debug: "
# The numbers of a traced exchange that differ from run to run.
TIMES = re.compile(r"\d+ ms")


def full_stream():
    return sse(sse_event("accepted", {"job_id": J}), sse_event("progress", {"phase": "强推理"}),
               sse_event("evidence", E1), sse_event("result", {"evidences": [E1], "stats": {}}))


def debug_lines(err):
    """The debug lines of stderr, their times replaced by "N ms"."""
    return [TIMES.sub("N ms", line[len(DEBUG):].decode())
            for line in err.splitlines(keepends=False) if line.startswith(DEBUG)]


def without_debug(err):
    return b"".join(line for line in err.splitlines(keepends=True) if not line.startswith(DEBUG))


def request_lines(method, url, headers, sent=None):
    head = f"> {method} {url}" + (f" ({sent} bytes)" if sent is not None else "")
    return [head] + [f"> {h}" for h in headers] + ["> Authorization: Bearer <redacted>"]


def reply_lines(headers, status="200 OK"):
    """The reply's head as the fake service sends it, ending in its own framing."""
    return [f"< HTTP/1.1 {status}"] + [f"< {h}" for h in headers] + ["< Connection: close"]


def timing_line(method, url):
    return f"< {method} {url}: connect N ms, TLS -, first byte N ms, total N ms"


@pytest.mark.parametrize("switch", [["--debug"], "1", "true"],
                         ids=["--debug", "VELMAR_DEBUG=1", "VELMAR_DEBUG=true"])
def test_query_trace(sandbox, credentials, fake_service, switch):
    fake_service.route("POST", STREAM, full_stream())
    flags = switch if isinstance(switch, list) else []
    env = None if flags else {"VELMAR_DEBUG": switch}
    args = ["query", "--server", fake_service.url, "--ticker", "AAPL", "q"]
    traced = sandbox.run(flags + args, env)
    plain = sandbox.run(args)
    assert traced.code == plain.code == 0
    assert traced.out == plain.out
    assert without_debug(traced.err) == plain.err, "the trace only adds lines"
    url = fake_service.url + STREAM
    body = len(fake_service.requests[0].body)
    assert debug_lines(traced.err) == [
        f"credentials: read {sandbox.credentials_path}",
        f"endpoint: {fake_service.url} (from --server)",
        "proxy: none",
        *request_lines("POST", url, ["Content-Type: application/json",
                                     "Accept: text/event-stream", "Cache-Control: no-cache"],
                       body),
        *reply_lines(["Content-Type: text/event-stream", "Cache-Control: no-cache",
                      "Transfer-Encoding: chunked"]),
        f"< 200 POST {url}: stream open after N ms",
        f"< 200 POST {url}: {len(full_stream_bytes())} bytes in N ms",
        timing_line("POST", url),
        "stream ended: closed by the service, result received; no recovery needed",
    ]
    assert_no_token(traced)


def full_stream_bytes():
    return b"".join(step.data for step in full_stream().steps)


@pytest.mark.parametrize("value", [None, "", "0", "false"])
def test_no_trace_unless_asked(sandbox, credentials, fake_service, value):
    fake_service.route("POST", STREAM, full_stream())
    fake_service.route("GET", JOB, json_reply({"job_id": J, "status": "completed"}))
    for args in (["query", "--ticker", "AAPL", "q"], ["result", "--ticker", "AAPL", J],
                 ["login", "--no-browser"]):
        r = sandbox.run(["--server", fake_service.url, *args], {"VELMAR_DEBUG": value})
        assert b"debug" not in r.err, (args, r.err)


def test_recovery_decision_and_job_fetch(sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, sse(sse_event("accepted", {"job_id": J}), Close()))
    fake_service.route("GET", JOB, json_reply({"job_id": J, "status": "completed",
                                               "evidences": [E1], "stats": {}}))
    r = sandbox.run(["--debug", "query", "--server", fake_service.url, "--ticker", "AAPL", "q"])
    assert r.code == 0, r.err
    lines = debug_lines(r.err)
    ended = next(line for line in lines if line.startswith("stream ended: "))
    assert ended.endswith(f", no result; fetching job {J} to recover"), ended
    i = lines.index(ended)
    assert lines[i + 1:] == [
        *request_lines("GET", fake_service.url + JOB, ["Accept: application/json"]),
        *reply_lines(["Content-Type: application/json",
                      f"Content-Length: {len(fake_service_job_body(fake_service))}"]),
        f"< 200 GET {fake_service.url + JOB}: {len(fake_service_job_body(fake_service))} bytes"
        " in N ms",
        timing_line("GET", fake_service.url + JOB),
        f"recovery: job {J} is completed",
    ]
    assert_no_token(r)


def test_reply_head_with_cookies_and_credentials_redacted(sandbox, credentials, fake_service):
    body = {"error": "slow down"}
    fake_service.route("GET", JOB, json_reply(body, 429, headers=[
        ("Retry-After", "7"), ("X-Request-Id", "req-42"), ("Content-Encoding", "identity"),
        ("Set-Cookie", "sid=abc123; HttpOnly"), ("X-Session-Token", "zz-999"),
        ("X-Note", f"echo {TOKEN}\x1b[31m")]))
    r = sandbox.run(["--debug", "--server", fake_service.url, "result", "--ticker", "AAPL", J],
                    timeout=60)
    lines = debug_lines(r.err)
    url = fake_service.url + JOB
    first = lines.index(f"> GET {url}")
    head = reply_lines(["Content-Type: application/json", "Retry-After: 7",
                        "X-Request-Id: req-42", "Content-Encoding: identity",
                        "Set-Cookie: <redacted>", "X-Session-Token: <redacted>",
                        "X-Note: echo <redacted>[31m",
                        f"Content-Length: {len(json.dumps(body))}"], "429 Too Many Requests")
    assert lines[first + 3:first + 3 + len(head)] == head
    assert lines[first + 3 + len(head) + 1] == timing_line("GET", url)
    for secret in (b"abc123", b"zz-999", b"\x1b"):
        assert secret not in r.err
    assert_no_token(r)


def fake_service_job_body(svc):
    return json.dumps({"job_id": J, "status": "completed", "evidences": [E1], "stats": {}},
                      ensure_ascii=False).encode()


def test_result_through_a_proxy(sandbox, credentials, fake_service, forward_proxy):
    fake_service.route("GET", JOB, json_reply({"job_id": J, "status": "running"}))
    r = sandbox.run(["result", "--ticker", "AAPL", J],
                    {"VELMAR_DEBUG": "1", "VELMAR_SERVER_URL": fake_service.url,
                     "http_proxy": forward_proxy.url})
    assert r.code == 1
    lines = debug_lines(r.err)
    assert lines[:3] == [f"credentials: read {sandbox.credentials_path}",
                         f"endpoint: {fake_service.url} (from VELMAR_SERVER_URL)",
                         f"proxy: {forward_proxy.url} (from http_proxy)"]
    assert lines[-2].startswith(f"< 200 GET {fake_service.url + JOB}: ")
    assert lines[-1] == timing_line("GET", fake_service.url + JOB)
    assert "velmar-e2e-proxy" in (fake_service.requests[0].header("Via") or ""), \
        "the request did go through the proxy"
    assert_no_token(r)


def test_login_trace_hides_the_token_it_sends(sandbox, credentials, fake_service):
    fake_service.route("POST", "/auth/admin-url",
                       json_reply({"url": f"{fake_service.url}/login?otp=1"}))
    r = sandbox.run(["login", "--debug", "--no-browser", "--server", fake_service.url])
    assert r.code == 0, r.err
    assert TOKEN in fake_service.requests[0].body.decode(), "the token is in the body it sent"
    lines = debug_lines(r.err)
    assert lines[:4] == [f"endpoint: {fake_service.url} (from --server)",
                         f"credentials: read {sandbox.credentials_path}",
                         "proxy: none",
                         f"> POST {fake_service.url}/auth/admin-url "
                         f"({len(fake_service.requests[0].body)} bytes)"]
    assert "> Authorization: Bearer <redacted>" in lines
    assert_no_token(r)


def test_missing_credentials_file_named(sandbox, fake_service):
    r = sandbox.run(["--debug", "result", "--server", fake_service.url, "--ticker", "AAPL", J])
    assert r.code == 1
    assert debug_lines(r.err) == [f"credentials: {sandbox.credentials_path} does not exist"]


def test_mcp_trace_goes_to_stderr_only(sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, full_stream())
    s = McpSession(sandbox, ["--debug", "--server", fake_service.url])
    try:
        s.initialize()
        resp = s.call("tools/call", {"name": "velmar_query",
                                     "arguments": {"ticker": "AAPL", "question": "q"}}, 20)
        assert resp["result"]["isError"] is False
        s.close_stdin()
        s.wait()
    finally:
        s.stop()
    for line in s.lines:
        json.loads(line)  # stdout carries protocol messages alone
    err = s._stderr
    assert without_debug(err) == b""
    lines = debug_lines(err)
    assert f"> POST {fake_service.url + STREAM} ({len(fake_service.requests[0].body)} bytes)" \
        in lines
    assert "> Authorization: Bearer <redacted>" in lines
    assert lines[-1] == "stream ended: closed by the service, result received; no recovery needed"
    assert TOKEN.encode() not in err + b"".join(s.lines)
