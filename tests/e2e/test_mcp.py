"""velmar mcp over pipes: handshake, tools and their schemas, tool results
equal to what `velmar --json` prints for the same service behaviour, progress,
cancellation, concurrent calls, the wait limit and protocol errors."""

import json
import re
import shutil
import subprocess
from pathlib import Path

import jsonschema
import pytest

from fake_service import Close, Hang, Pause, json_reply, refused_port, reply, sse, sse_event
from mcp_session import McpSession
from texts import TOKEN

J = "0123456789abcdef0123456789abcdef"
K = "fedcba9876543210fedcba9876543210"
STREAM = re.compile(r"/tickers/AAPL/query/stream")
JOBS = re.compile(r"/tickers/AAPL/query/jobs/.+")
E1 = {"id": 1, "quote": "服务毛利率 73.9%。", "title": "10-K <摘要> & 附注", "lineRange": [4, 5],
      "evidenceTier": "L1"}
E2 = {"id": 2, "quote": "Services margin 74.0%.", "title": "Q3 call", "evidenceTier": "L2"}
ST = {"toolCalls": 3, "llmCalls": 2, "elapsedMs": 4100, "searchTools": ["bm25"]}
STILL_RUNNING = ("查询仍在运行（job 未结束），本次调用先返回已收到的部分证据。勿重跑原查询；稍后调用 "
                 "velmar_result（ticker=AAPL，job_id={job}）或运行 resume_command 取完整结果。")


def frag(v):
    return json.dumps(v, ensure_ascii=False, separators=(",", ":"))


def accepted(job):
    return sse_event("accepted", {"job_id": job})


def progress(phase):
    return sse_event("progress", {"phase": phase})


def evidence(item):
    return sse_event("evidence", frag(item))


def result_event(items):
    return sse_event("result", {"evidences": items, "stats": ST})


def job(status, items=(), job_id=J, message=""):
    return json_reply({"job_id": job_id, "status": status, "message": message,
                       "evidences": list(items), "stats": ST})


def full_stream(job_id=J, pace=0.05):
    return sse(accepted(job_id), progress("规划检索"), Pause(pace), progress("规划检索"),
               evidence(E1), Pause(pace), progress("强推理"), evidence(E2), Pause(pace),
               result_event([E1, E2]))


FULL_PROGRESS = ["规划检索", "规划检索", "evidence: 1", "强推理", "evidence: 2"]


@pytest.fixture
def mcp(sandbox, fake_service):
    sessions = []

    def start(args=None, env_extra=None):
        s = McpSession(sandbox, ["--server", fake_service.url] if args is None else args,
                       env_extra)
        sessions.append(s)
        s.initialize()
        return s

    yield start
    for s in sessions:
        s.stop()
        assert TOKEN.encode() not in b"".join(s.lines), "token leaked on stdout"
        assert "Sanitizer" not in s.stderr(), s.stderr()


def query_args(**kw):
    return {"ticker": "AAPL", "question": "服务毛利率趋势？", **kw}


def cli_query_args(args):
    """The command line that matches velmar_query's arguments."""
    out = ["query"]
    for k, v in args.items():
        if k == "question":
            continue
        flag = "--" + k.replace("_", "-")
        out += [flag] if v is True else [f"{flag}={v}"]
    return out + [args["question"]]


def tool_result(session, name, arguments, timeout=20):
    resp = session.call("tools/call", {"name": name, "arguments": arguments}, timeout)
    assert "result" in resp, resp
    return resp["result"]


# The one part of an output that differs between two runs: the connect time
# inside a network library's message.
_ELAPSED = re.compile(r"after \d+ ms")


def assert_same_as_cli(res, run):
    """structuredContent and text equal the --json stdout; isError iff exit code non-zero."""
    assert res["isError"] == (run.code != 0), (res, run)
    text = _ELAPSED.sub("after N ms", res["content"][0]["text"])
    want = _ELAPSED.sub("after N ms", run.out.decode()).rstrip("\n")
    assert res["content"] == [{"type": "text", "text": res["content"][0]["text"]}]
    assert text == want
    assert res["structuredContent"] == json.loads(res["content"][0]["text"])


# --- handshake and tools ---


@pytest.mark.parametrize("asked,answered", [
    ("2025-11-25", "2025-11-25"),
    ("2025-06-18", "2025-06-18"),
    ("2024-11-05", "2025-11-25"),
    ("1999-01-01", "2025-11-25"),
])
def test_initialize_negotiates_the_revision(sandbox, run_velmar, asked, answered):
    s = McpSession(sandbox)
    try:
        resp = s.initialize(asked)
        version = run_velmar(["version"]).out.decode().strip().removeprefix("velmar ")
        res = resp["result"]
        assert resp["jsonrpc"] == "2.0" and resp["id"] == 1
        assert res["protocolVersion"] == answered
        assert res["capabilities"] == {"tools": {}}
        assert res["serverInfo"] == {"name": "velmar", "version": version}
        assert "velmar_result" in res["instructions"]
        assert s.call("ping") == {"jsonrpc": "2.0", "id": 2, "result": {}}
        s.close_stdin()
        assert s.wait() == 0
    finally:
        s.stop()


def test_tools_list_schemas_are_valid_and_describe_the_arguments(mcp):
    tools = {t["name"]: t for t in mcp().call("tools/list")["result"]["tools"]}
    assert sorted(tools) == ["velmar_query", "velmar_result"]
    for t in tools.values():
        assert t["title"] and re.search("[\u4e00-\u9fff]", t["description"])
        jsonschema.Draft202012Validator.check_schema(t["inputSchema"])
        jsonschema.Draft202012Validator.check_schema(t["outputSchema"])
        assert t["outputSchema"]["type"] == "object"
    assert "wait_seconds" in tools["velmar_query"]["description"]
    assert "velmar_result" in tools["velmar_query"]["description"]
    q = jsonschema.Draft202012Validator(tools["velmar_query"]["inputSchema"])
    r = jsonschema.Draft202012Validator(tools["velmar_result"]["inputSchema"])
    assert q.is_valid(query_args(asof="2025-01-01", strict=True, dial_timeout=5,
                                 idle_timeout=9, wait_seconds=0))
    for bad in [query_args(ticker="AA-PL"), {"ticker": "AAPL"}, query_args(dial_timeout="5"),
                query_args(extra=1)]:
        assert not q.is_valid(bad), bad
    assert r.is_valid({"ticker": "MSFT", "job_id": J})
    for bad in [{"ticker": "MSFT", "job_id": "XYZ"}, {"ticker": "MS FT", "job_id": J},
                {"job_id": J}]:
        assert not r.is_valid(bad), bad


# --- tool results equal the command line's --json output ---

def _route(svc, kind):
    if kind == "result":
        svc.route("POST", STREAM, full_stream())
    elif kind == "partial":
        svc.route("POST", STREAM, sse(accepted(J), evidence(E1), Close()))
        svc.route("GET", JOBS, job("running"))
    elif kind == "recovered":
        svc.route("POST", STREAM, sse(accepted(J), evidence(E1), Close()))
        svc.route("GET", JOBS, job("completed", [E1, E2]))
    elif kind == "terminal":
        svc.route("POST", STREAM, sse(accepted(J), evidence(E1), Close()))
        svc.route("GET", JOBS, job("aborted", [E1], message="用户取消"))
    elif kind == "stream_error":
        svc.route("POST", STREAM, sse(accepted(J), evidence(E1),
                                      sse_event("error", {"message": "模型超时 <x>",
                                                          "partial": 1, "aborted": True})))
    elif kind in ("401", "500"):
        svc.route("POST", STREAM, json_reply({"error": "bad & token"}, int(kind)))
        svc.route("GET", JOBS, json_reply({"error": "bad & token"}, int(kind)))
    elif kind == "not_found":
        svc.route("GET", JOBS, json_reply({"error": "no such job"}, 404))
    elif kind == "running":
        svc.route("GET", JOBS, job("running"))
    elif kind == "completed":
        svc.route("GET", JOBS, job("completed", [E1, E2]))


QUERY_CASES = [
    ("result", query_args(), None),
    ("partial", query_args(), None),
    ("recovered", query_args(), None),
    ("terminal", query_args(), None),
    ("stream_error", query_args(), None),
    ("401", query_args(), None),
    ("500", query_args(strict=True, asof="2025-01-01"), None),
    ("network failure", query_args(), "refused"),
    ("invalid ticker", query_args(ticker="AA-PL"), None),
    ("ticker trimmed", query_args(ticker=" AAPL "), None),
    ("bad time limit", query_args(dial_timeout=0), None),
    ("time limit not integer", query_args(idle_timeout="abc"), None),
    ("asof with range", query_args(asof="2025-01-01", range="2025-01-01..2025-02-01"), None),
    ("bad range", query_args(range="2025-01-01"), None),
    ("no credentials", query_args(), "no-credentials"),
]


@pytest.mark.parametrize("kind,args,special", QUERY_CASES, ids=[c[0] for c in QUERY_CASES])
def test_query_result_is_the_json_output_of_the_command(sandbox, credentials, fake_service, mcp,
                                                        run_velmar, kind, args, special):
    _route(fake_service, kind if kind != "ticker trimmed" else "result")
    server = fake_service.url
    if special == "refused":
        server = f"http://127.0.0.1:{refused_port()}"
    if special == "no-credentials":
        sandbox.credentials_path.unlink()
    session = mcp(["--server", server])
    res = tool_result(session, "velmar_query", args)
    run = run_velmar(["--json", "--server", server, *cli_query_args(args)])
    assert_same_as_cli(res, run)
    tools = {t["name"]: t for t in session.call("tools/list")["result"]["tools"]}
    jsonschema.validate(res["structuredContent"], tools["velmar_query"]["outputSchema"])


RESULT_CASES = [
    ("completed", {"ticker": "AAPL", "job_id": J}),
    ("running", {"ticker": "AAPL", "job_id": J}),
    ("terminal", {"ticker": "AAPL", "job_id": J}),
    ("not_found", {"ticker": "AAPL", "job_id": K}),
    ("401", {"ticker": "AAPL", "job_id": J}),
    ("invalid ticker", {"ticker": "A/B", "job_id": J}),
]


@pytest.mark.parametrize("kind,args", RESULT_CASES, ids=[c[0] for c in RESULT_CASES])
def test_result_tool_is_the_json_output_of_the_command(credentials, fake_service, mcp, run_velmar,
                                                       kind, args):
    _route(fake_service, kind)
    res = tool_result(mcp(), "velmar_result", args)
    run = run_velmar(["--json", "--server", fake_service.url, "result",
                      f"--ticker={args['ticker']}", args["job_id"]])
    assert_same_as_cli(res, run)


def test_argument_faults_are_worded_like_the_command_line(credentials, mcp):
    s = mcp()
    cases = [
        ("velmar_query", {"ticker": "AAPL"}, "accepts 1 arg(s), received 0"),
        ("velmar_query", query_args(dial_timeout=1.5),
         'invalid argument "1.5" for "--dial-timeout" flag: not a decimal integer'),
        ("velmar_query", query_args(strict="yes"),
         'invalid argument "yes" for "--strict" flag: not a boolean (true or false)'),
        ("velmar_query", query_args(colour="red"), "unknown flag: --colour"),
        ("velmar_result", {"ticker": "AAPL"}, "accepts 1 arg(s), received 0"),
    ]
    for tool, args, parser_text in cases:
        res = tool_result(s, tool, args)
        assert res["isError"] is True
        assert res["structuredContent"] == {
            "command": tool.removeprefix("velmar_"), "error": "bad_request",
            "recoverable": False, "resume_command": None,
            "instruction": "命令用法错误：" + parser_text + " 修正参数后重试。"}, args
    res = tool_result(s, "velmar_query", query_args(wait_seconds=-1))
    assert res["isError"] and res["structuredContent"]["error"] == "bad_request"
    # Time limits past one day, up to the largest 64-bit integer, are refused by name.
    for name in ("dial_timeout", "idle_timeout", "wait_seconds"):
        for value in (86401, 2**63 - 1):
            res = tool_result(s, "velmar_query", query_args(**{name: value}))
            assert res["isError"] is True
            flag = "--" + name.replace("_", "-") if name != "wait_seconds" else name
            assert res["structuredContent"] == {
                "command": "query", "error": "bad_request", "recoverable": False,
                "resume_command": None,
                "instruction": f"{flag} 不能超过 86400 秒（1 天）；修正后重试。"}, (name, value)


def test_credentials_are_read_for_every_call(sandbox, fake_service, mcp):
    fake_service.route("POST", STREAM, full_stream())
    s = mcp()
    first = tool_result(s, "velmar_query", query_args())
    assert first["isError"] and first["structuredContent"]["error"] == "credentials_missing"
    sandbox.write_credentials({"token": TOKEN})
    second = tool_result(s, "velmar_query", query_args())
    assert not second["isError"] and second["structuredContent"]["job_id"] == J
    assert fake_service.requests[-1].header("Authorization") == f"Bearer {TOKEN}"


def test_server_comes_from_the_environment_without_flag(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, full_stream())
    s = mcp([], {"VELMAR_SERVER_URL": fake_service.url})
    assert tool_result(s, "velmar_query", query_args())["structuredContent"]["job_id"] == J


# --- progress, cancellation, concurrency, wait limit ---


def test_progress_notifications_arrive_in_order_before_the_result(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, full_stream())
    s = mcp()
    id = s.request("tools/call", {"name": "velmar_query", "arguments": query_args(),
                                  "_meta": {"progressToken": "p-1"}})
    resp, before = s.until_response(id)
    assert [m["method"] for m in before] == ["notifications/progress"] * len(FULL_PROGRESS)
    params = [m["params"] for m in before]
    assert [p["message"] for p in params] == FULL_PROGRESS
    assert {p["progressToken"] for p in params} == {"p-1"}
    values = [p["progress"] for p in params]
    assert values == sorted(set(values)) and values[0] > 0
    assert resp["result"]["isError"] is False
    # Without a token no notification is sent.
    id = s.request("tools/call", {"name": "velmar_query", "arguments": query_args()})
    assert s.until_response(id)[1] == []


def test_cancelled_call_stops_its_stream_and_gets_no_response(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(E1), Hang()))
    fake_service.route("GET", JOBS, job("running"))
    s = mcp()
    id = s.request("tools/call", {"name": "velmar_query", "arguments": query_args(wait_seconds=0),
                                  "_meta": {"progressToken": 7}})
    assert s.next()["params"]["message"] == "evidence: 1"
    s.notify("notifications/cancelled", {"requestId": id, "reason": "user"})
    # The stream is dropped at once: the job is fetched as after a broken stream.
    assert fake_service.wait_for(lambda: any(r.method == "GET" for r in fake_service.requests))
    assert s.call("ping")["result"] == {}
    s.quiet(1.0)
    s.close_stdin()
    assert s.wait() == 0


def test_two_calls_run_at_once_and_ping_is_answered_meanwhile(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, sse(accepted(J), Pause(1.5), result_event([E1])))
    fake_service.route("POST", re.compile(r"/tickers/MSFT/query/stream"),
                       sse(accepted(K), Pause(0.5), result_event([E2])))
    s = mcp()
    a = s.request("tools/call", {"name": "velmar_query", "arguments": query_args()})
    b = s.request("tools/call", {"name": "velmar_query",
                                 "arguments": query_args(ticker="MSFT")})
    fake_service.wait_for(lambda: len(fake_service.requests) == 2)
    p = s.request("ping")
    order = []
    results = {}
    while len(order) < 3:
        m = s.next()
        order.append(m["id"])
        results[m["id"]] = m["result"]
    assert order == [p, b, a]
    assert results[a]["structuredContent"]["job_id"] == J
    assert results[b]["structuredContent"]["evidences"] == [E2]


def test_wait_limit_returns_a_still_running_document(credentials, fake_service, mcp, run_velmar):
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(E1), Hang()))
    fake_service.route("GET", JOBS, job("running"))
    res = tool_result(mcp(), "velmar_query", query_args(wait_seconds=1))
    assert res["isError"] is False
    want = ('{\n'
            '  "command": "query",\n'
            '  "evidences": [\n'
            '    {\n'
            '      "id": 1,\n'
            '      "quote": "服务毛利率 73.9%。",\n'
            '      "title": "10-K \\u003c摘要\\u003e \\u0026 附注",\n'
            '      "lineRange": [\n'
            '        4,\n'
            '        5\n'
            '      ],\n'
            '      "evidenceTier": "L1"\n'
            '    }\n'
            '  ],\n'
            f'  "instruction": "{STILL_RUNNING.format(job=J)}",\n'
            f'  "job_id": "{J}",\n'
            '  "partial": 1,\n'
            '  "recoverable": true,\n'
            f'  "resume_command": "velmar result --ticker AAPL {J}",\n'
            '  "stats": {},\n'
            '  "status": "running"\n'
            '}')
    assert res["content"][0]["text"] == want
    assert res["structuredContent"] == json.loads(want)
    # The command line has no wait limit: the same stream broken by the
    # service is a partial result there.


def test_wait_limit_waits_for_the_job_id(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, sse(Pause(2), accepted(J), Pause(5), evidence(E1), Hang()))
    fake_service.route("GET", JOBS, job("running"))
    res = tool_result(mcp(), "velmar_query", query_args(wait_seconds=1))
    doc = res["structuredContent"]
    assert (res["isError"], doc["status"], doc["job_id"], doc["evidences"]) == (False, "running",
                                                                                J, [])


def test_wait_limit_returns_the_job_when_it_finished_meanwhile(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, sse(accepted(J), Hang()))
    fake_service.route("GET", JOBS, job("completed", [E1, E2]))
    res = tool_result(mcp(), "velmar_query", query_args(wait_seconds=1))
    assert res["isError"] is False
    assert res["structuredContent"] == {"job_id": J, "evidences": [E1, E2], "stats": ST}


def test_stdin_closed_mid_query_ends_the_server(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(E1), Hang()))
    fake_service.route("GET", JOBS, Pause(30))
    s = mcp()
    s.request("tools/call", {"name": "velmar_query", "arguments": query_args(wait_seconds=0),
                             "_meta": {"progressToken": "t"}})
    assert s.next()["method"] == "notifications/progress"
    quick = s.request("tools/call", {"name": "velmar_result",
                                     "arguments": {"ticker": "A-B", "job_id": J}})
    s.close_stdin()
    assert s.wait() == 0
    # A call that ends within the grace period is still answered.
    answered = [json.loads(line) for line in s.lines]
    assert [m["result"]["structuredContent"]["error"] for m in answered
            if m.get("id") == quick] == ["bad_request"]


# --- protocol errors ---

PROTOCOL_CASES = [
    ("not json", b"{not json\n", {"id": None, "code": -32700}),
    ("array", b"[1,2]\n", {"id": None, "code": -32600}),
    ("wrong version", b'{"jsonrpc":"1.0","id":5,"method":"ping"}\n', {"id": 5, "code": -32600}),
    ("no method", b'{"jsonrpc":"2.0","id":"x"}\n', {"id": "x", "code": -32600}),
    ("bad id", b'{"jsonrpc":"2.0","id":{},"method":"ping"}\n', {"id": None, "code": -32600}),
    ("unknown method", b'{"jsonrpc":"2.0","id":6,"method":"resources/list"}\n',
     {"id": 6, "code": -32601}),
    ("unknown tool",
     b'{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"rm","arguments":{}}}\n',
     {"id": 7, "code": -32602}),
    ("arguments not an object",
     b'{"jsonrpc":"2.0","id":8,"method":"tools/call",'
     b'"params":{"name":"velmar_query","arguments":"AAPL"}}\n', {"id": 8, "code": -32602}),
    ("unknown notification", b'{"jsonrpc":"2.0","method":"notifications/whatever"}\n', None),
    ("response from the host", b'{"jsonrpc":"2.0","id":9,"result":{}}\n', None),
    ("empty line", b"\n", None),
]


@pytest.mark.parametrize("line,want", [c[1:] for c in PROTOCOL_CASES],
                         ids=[c[0] for c in PROTOCOL_CASES])
def test_bad_lines_get_protocol_errors_and_the_server_goes_on(mcp, line, want):
    s = mcp()
    s.send_raw(line)
    if want is not None:
        m = s.next()
        assert m["jsonrpc"] == "2.0" and m["id"] == want["id"]
        assert m["error"]["code"] == want["code"] and m["error"]["message"]
    s.send_raw(b'{"jsonrpc":"2.0","id":"after","method":"ping"}\r\n')
    assert s.next() == {"jsonrpc": "2.0", "id": "after", "result": {}}


# --- the official TypeScript SDK as the host ---

SDK_DIR = Path(__file__).resolve().parents[1] / "mcp-sdk"
SDK_PACKAGE = "node_modules/@modelcontextprotocol/sdk"


@pytest.fixture(scope="session")
def sdk_node():
    """node with the SDK of tests/mcp-sdk installed by `npm ci` at the locked version."""
    node = shutil.which("node")
    if node is None:
        pytest.skip("node is not installed; scripts/install-deps.sh installs Debian's nodejs")
    npm = shutil.which("npm")
    assert npm, "node is installed without npm"
    lock = json.loads((SDK_DIR / "package-lock.json").read_text())
    want = lock["packages"][SDK_PACKAGE]["version"]
    installed = SDK_DIR / SDK_PACKAGE / "package.json"
    if not installed.exists() or json.loads(installed.read_text())["version"] != want:
        subprocess.run([npm, "ci", "--no-audit", "--no-fund"], cwd=SDK_DIR, check=True,
                       timeout=600, stdout=subprocess.DEVNULL)
    return node


def test_official_sdk_client_queries_cancels_and_fetches(sandbox, credentials, fake_service,
                                                         sdk_node):
    fake_service.route("POST", STREAM, full_stream())
    fake_service.route("POST", re.compile(r"/tickers/MSFT/query/stream"),
                       sse(accepted(K), evidence(E1), Hang()))
    fake_service.route("GET", re.compile(r"/tickers/MSFT/query/jobs/.+"), job("completed", [E1, E2],
                                                                                K))
    env = sandbox.env({"PATH": f"{Path(sdk_node).parent}:{sandbox.env()['PATH']}"})
    p = subprocess.run([sdk_node, str(SDK_DIR / "check.mjs"), str(sandbox.binary),
                        fake_service.url, "MSFT", K], env=env, cwd=sandbox.root,
                       capture_output=True, timeout=60)
    assert p.returncode == 0, p.stderr.decode()
    seen = json.loads(p.stdout)
    assert seen["serverVersion"]["name"] == "velmar"
    assert sorted(seen["tools"]) == ["velmar_query", "velmar_result"]
    # The SDK may drop the last notification when the response follows at once.
    messages = [n["message"] for n in seen["progress"]]
    assert len(messages) >= len(FULL_PROGRESS) - 1
    assert messages == FULL_PROGRESS[:len(messages)]
    values = [n["progress"] for n in seen["progress"]]
    assert values == sorted(set(values))
    assert seen["result"]["isError"] is False
    assert seen["result"]["structuredContent"] == {"job_id": J, "evidences": [E1, E2], "stats": ST}
    assert seen["cancelled"] != "answered"
    assert seen["fetched"]["isError"] is False
    assert seen["fetched"]["structuredContent"] == {"job_id": K, "evidences": [E1, E2],
                                                    "stats": ST}
