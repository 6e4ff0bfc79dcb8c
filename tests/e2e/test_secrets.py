"""A service that repeats velmar's secrets back, in every form a server may
write them, never gets one shown: not on stdout or stderr, not in the --debug
trace, not in an MCP message, whatever the status, command or mode."""

import re
import urllib.parse

import pytest

from fake_service import Close, json_reply, refused_port, reply, sse, sse_event
from mcp_session import McpSession
from mcp_task_ids import task_id

J = "0123456789abcdef0123456789abcdef"
STREAM = re.compile(r"/tickers/AAPL/query/stream")
JOBS = re.compile(r"/tickers/AAPL/query/jobs/.+")
# "/", "+", "=" and "&" make the raw, JSON-escaped and percent-encoded forms differ.
TOKEN = "tk/Sec+r&9=zQ"
PROXY_PASSWORD = "pxPw+7=q"  # no "/": libcurl takes it without a scheme too
SERVER_PASSWORD = "sv/Pw+8"


def forms(secret):
    """The secret as a server may write it into a body or a header."""
    pct = urllib.parse.quote(secret, safe="")
    return [secret,
            secret.replace("/", "\\/"),                         # JSON with "/" escaped
            secret.replace("&", "\\u0026").replace("+", "\\u002B"),  # JSON as Go writes it
            pct, re.sub(r"%[0-9A-F]{2}", lambda m: m[0].lower(), pct),  # both hex cases
            urllib.parse.quote(secret)]                          # "/" left as it is


def echo_text(secret=TOKEN):
    return "bad token Bearer " + " | ".join(forms(secret))


def error_body(status):
    # Written by hand so that each form reaches the wire as it is.
    return reply(status, ('{"error":"%s"}' % echo_text()).encode(),
                 headers=[("Retry-After", echo_text()), ("X-Echo", echo_text())])


def assert_nothing_shown(where, data, secrets=(TOKEN,)):
    for s in secrets:
        for f in forms(s):
            assert f.encode() not in data, f"{f!r} shown in {where}: {data[-2000:]!r}"


STATUSES = [400, 401, 403, 404, 429, 500]
MODES = {"readable": [], "json": ["--json"], "debug": ["--debug"]}


def cli_runs(sandbox, svc):
    """Every command of the table in every mode; yields (name, Run)."""
    commands = {
        "query": ["query", "--server", svc.url, "--ticker", "AAPL", "q"],
        "result": ["result", "--server", svc.url, "--ticker", "AAPL", J],
        "result --wait": ["result", "--server", svc.url, "--ticker", "AAPL", "--wait",
                          "--wait-timeout", "1", J],
        "login": ["login", "--no-browser", "--server", svc.url],
    }
    for mode, flags in MODES.items():
        for name, args in commands.items():
            yield f"{name} {mode}", sandbox.run(flags + args, timeout=20)


def service_echoing(svc, status):
    svc.route("POST", STREAM, error_body(status))
    svc.route("GET", JOBS, error_body(status))
    svc.route("POST", "/auth/admin-url", error_body(status))


def service_echoing_in_records(svc):
    """A stream whose error event and a job whose message and evidence carry it."""
    item = {"id": 1, "quote": echo_text(), "title": echo_text(), "evidenceTier": "L1"}
    svc.route("POST", STREAM, sse(sse_event("accepted", {"job_id": J}),
                                  sse_event("evidence", item),
                                  sse_event("error", {"message": echo_text()})))
    svc.route("GET", JOBS, json_reply({"job_id": J, "status": "error", "message": echo_text(),
                                       "evidences": [item]}))
    svc.route("POST", "/auth/admin-url", json_reply({"url": svc.url + "/l?t=" + echo_text()}))


CASES = [(f"status {s}", lambda svc, s=s: service_echoing(svc, s)) for s in STATUSES] + [
    ("stream error event and job message", service_echoing_in_records)]


@pytest.mark.parametrize("setup", [c[1] for c in CASES], ids=[c[0] for c in CASES])
def test_the_token_is_shown_nowhere(sandbox, fake_service, setup):
    sandbox.write_credentials({"token": TOKEN, "user_id": "u-1"})
    setup(fake_service)
    for name, r in cli_runs(sandbox, fake_service):
        assert r.code != 0 or name.startswith("login") or "stream" in name, (name, r)
        assert_nothing_shown(f"{name} stdout", r.out)
        assert_nothing_shown(f"{name} stderr", r.err)
    # A tool result and a task read from the service, with the trace on.
    modern = {"io.modelcontextprotocol/protocolVersion": "2026-07-28",
              "io.modelcontextprotocol/clientInfo": {"name": "e2e", "version": "0"},
              "io.modelcontextprotocol/clientCapabilities": {
                  "extensions": {"io.modelcontextprotocol/tasks": {}}}}
    s = McpSession(sandbox, ["--debug", "--server", fake_service.url])
    try:
        calls = [("tools/call", {"name": "velmar_query",
                                 "arguments": {"ticker": "AAPL", "question": "q"}}),
                 ("tools/call", {"name": "velmar_result",
                                 "arguments": {"ticker": "AAPL", "job_id": J}}),
                 ("tasks/get", {"taskId": task_id("AAPL", J, 1_760_000_000_000)})]
        for method, params in calls:
            resp, _ = s.until_response(s.request(method, {**params, "_meta": modern}), 20)
            assert "result" in resp or "error" in resp
    finally:
        s.stop()
    assert_nothing_shown("MCP stdout", b"".join(s.lines))
    assert_nothing_shown("MCP stderr", s.stderr().encode())


@pytest.mark.parametrize("proxy", ["user:{pw}@127.0.0.1:{port}",
                                   "http://user:{pw}@127.0.0.1:{port}",
                                   "socks5h://user:{pw}@127.0.0.1:{port}"],
                         ids=["no scheme", "http", "socks5h"])
def test_proxy_and_server_passwords_are_shown_nowhere(sandbox, fake_service, proxy):
    sandbox.write_credentials({"token": TOKEN, "user_id": "u-1"})
    port = refused_port()
    server = fake_service.url.replace("://", "://u:" + urllib.parse.quote(SERVER_PASSWORD, safe="") + "@")
    env = {"http_proxy": proxy.format(pw=PROXY_PASSWORD, port=port),
           "all_proxy": proxy.format(pw=PROXY_PASSWORD, port=port)}
    for flags in (["--debug"], ["--debug", "--json"]):
        for args in (["query", "--server", server, "--ticker", "AAPL", "q"],
                     ["result", "--server", server, "--ticker", "AAPL", J]):
            r = sandbox.run(flags + args, env_extra=env)
            assert r.code == 2, r
            assert b"@127.0.0.1" in r.err
            assert_nothing_shown(f"{args[0]} {flags}", r.out + r.err,
                                 secrets=(TOKEN, PROXY_PASSWORD, SERVER_PASSWORD))
