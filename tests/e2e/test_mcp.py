"""velmar mcp over pipes: handshake, tools and their schemas, tool results
equal to what `velmar --json` prints for the same service behaviour, progress,
cancellation, concurrent calls, the wait limit and protocol errors."""

import base64
import fcntl
import json
import re
import shutil
import subprocess
import time
from pathlib import Path

import jsonschema
import pytest

from fake_service import (Close, Hang, Pause, Response, json_reply, refused_port, reply, sse,
                          sse_event)
from mcp_session import McpSession
from test_bounds import gz_reply, job_record_bomb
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
                 "velmar_result（ticker=AAPL，job_id={job}，wait_seconds=50）取该 job。")
# The next step a tool's text names where the command line's names resume_command.
FETCH_LATER = "调用 velmar_result（ticker=AAPL，job_id={job}，wait_seconds=50）取该 job"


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


# Once the job is known, every message names it.
FULL_PROGRESS = [f"服务端已受理，job_id {J}"] + [
    f"{m}（job_id {J}）" for m in ["规划检索", "规划检索", "evidence: 1", "强推理", "evidence: 2"]]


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


# The flags that a tool has as arguments.
_ARG_FLAG = re.compile(r"--(ticker|asof|range|dial-timeout|idle-timeout)\b")


def in_tool_words(instruction, job):
    """The command line's instruction as a tool words it: arguments for flags,
    velmar_result for the resume command."""
    instruction = _ARG_FLAG.sub(lambda m: m[1].replace("-", "_"), instruction)
    return instruction.replace("用 resume_command 取该 job", FETCH_LATER.format(job=job))


def assert_same_as_cli(res, run):
    """structuredContent and text equal the --json stdout but for the
    instruction, which names the tool's arguments and velmar_result; isError
    iff exit code non-zero."""
    assert res["isError"] == (run.code != 0), (res, run)
    text = _ELAPSED.sub("after N ms", res["content"][0]["text"])
    want = _ELAPSED.sub("after N ms", run.out.decode()).rstrip("\n")
    assert res["content"] == [{"type": "text", "text": res["content"][0]["text"]}]
    cli = json.loads(want)
    if "instruction" in cli:
        tool = in_tool_words(cli["instruction"], cli.get("job_id", J))
        assert not _ARG_FLAG.search(tool) and "resume_command" not in tool, tool
        want = want.replace(json.dumps(cli["instruction"], ensure_ascii=False),
                            json.dumps(tool, ensure_ascii=False))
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
        # The job cannot be read after the break: nothing to follow.
        svc.route("POST", STREAM, sse(accepted(J), evidence(E1), Close()))
        svc.route("GET", JOBS, json_reply({"error": "down"}, 500))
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


def test_argument_faults_name_the_tools_arguments(credentials, mcp):
    s = mcp()
    query_names = ("ticker、question、asof、range、strict、dial_timeout、idle_timeout、"
                   "wait_seconds")
    cases = [
        ("velmar_query", {"ticker": "AAPL"}, "缺少必填参数 question"),
        ("velmar_query", {"question": "q"}, "缺少必填参数 ticker"),
        ("velmar_query", query_args(dial_timeout=1.5), "参数 dial_timeout 须为整数（收到 1.5）"),
        ("velmar_query", query_args(idle_timeout="abc"), '参数 idle_timeout 须为整数（收到 "abc"）'),
        ("velmar_query", query_args(strict="yes"), '参数 strict 须为布尔值 true 或 false（收到 "yes"）'),
        ("velmar_query", query_args(colour="red"),
         f'未知参数 "colour"（velmar_query 的参数：{query_names}）'),
        ("velmar_result", {"ticker": "AAPL"}, "缺少必填参数 job_id"),
        ("velmar_result", {"ticker": "AAPL", "job_id": J, "extra": 1},
         '未知参数 "extra"（velmar_result 的参数：ticker、job_id、wait_seconds）'),
    ]
    for tool, args, fault in cases:
        res = tool_result(s, tool, args)
        assert res["isError"] is True
        assert res["structuredContent"] == {
            "command": tool.removeprefix("velmar_"), "error": "bad_request",
            "recoverable": False, "resume_command": None,
            "instruction": "工具参数错误：" + fault + "。修正参数后重试。"}, args
    # Every check the command line makes, in the tool's own names: the
    # argument's name is in the text and no flag is.
    ticker_fault = "ticker 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。"
    checks = [
        ("velmar_query", query_args(ticker="BRK.B"), ticker_fault),
        ("velmar_query", query_args(ticker="  "), ticker_fault),
        ("velmar_query", query_args(asof="2025-01-01", range="2025-01-01..2025-02-01"),
         "asof 与 range 二选一，不能同时提供（歧义组合）。 修正参数后重试。"),
        ("velmar_query", query_args(range="2025-01-01"),
         "range 形状应为 start..end（如 2026-01-01..2026-06-30）。 修正参数后重试。"),
        ("velmar_query", query_args(dial_timeout=0), "dial_timeout / idle_timeout 必须为正整数秒。"),
        ("velmar_query", query_args(idle_timeout=0), "dial_timeout / idle_timeout 必须为正整数秒。"),
        ("velmar_result", {"ticker": "A/B", "job_id": J}, ticker_fault),
        ("velmar_result", {"ticker": "AAPL", "job_id": ".."},
         'job_id 不合法（不能为空、"." 或 ".."）：".."。用 velmar_query 返回的 job_id。'),
    ]
    wait_fault = ("wait_seconds 必须为 0 到 3600 的整数秒（{}）；宿主的请求超时通常为 60 秒，"
                  "取 50 左右。")
    for value in (-1, 3601, 2**63 - 1):
        checks += [
            ("velmar_query", query_args(wait_seconds=value), wait_fault.format("0 表示等到查询结束")),
            ("velmar_result", {"ticker": "AAPL", "job_id": J, "wait_seconds": value},
             wait_fault.format("0 表示只取一次")),
        ]
    # Time limits past one day, up to the largest 64-bit integer, are refused by name.
    for name in ("dial_timeout", "idle_timeout"):
        for value in (86401, 2**63 - 1):
            checks.append(("velmar_query", query_args(**{name: value}),
                           f"{name} 不能超过 86400 秒（1 天）；修正后重试。"))
    for tool, args, instruction in checks:
        res = tool_result(s, tool, args)
        assert res["isError"] is True
        assert res["structuredContent"] == {
            "command": tool.removeprefix("velmar_"), "error": "bad_request", "recoverable": False,
            "resume_command": None, "instruction": instruction}, args


def test_result_waits_while_the_job_runs(credentials, fake_service, mcp):
    def gets():
        return sum(r.method == "GET" for r in fake_service.requests)

    fake_service.route("GET", JOBS, job("running"), job("running"), job("completed", [E1, E2]))
    s = mcp()
    args = {"ticker": "AAPL", "job_id": J}
    res = tool_result(s, "velmar_result", {**args, "wait_seconds": 60}, timeout=30)
    assert res["isError"] is False
    assert res["structuredContent"] == {"job_id": J, "evidences": [E1, E2], "stats": ST}
    assert gets() == 3
    # A wait that runs out answers as the last read did; the back-off's
    # first interval reaches past the limit, so no second read starts.
    # A running job is no error: the evidence so far, the wait and the next
    # step in the tool's words.
    fake_service.route("GET", JOBS, job("running", [E1]))
    res = tool_result(s, "velmar_result", {**args, "wait_seconds": 1}, timeout=30)
    doc = res["structuredContent"]
    assert res["isError"] is False
    assert {k: doc[k] for k in ("command", "status", "job_id", "ticker", "partial", "evidences",
                                "waited_seconds")} == {
        "command": "result", "status": "running", "job_id": J, "ticker": "AAPL", "partial": 1,
        "evidences": [E1], "waited_seconds": 1}
    assert FETCH_LATER.format(job=J) in doc["instruction"]
    assert gets() == 4
    # Without a wait the job is read once.
    doc = tool_result(s, "velmar_result", args)["structuredContent"]
    assert (doc["status"], doc["waited_seconds"] if "waited_seconds" in doc else None) == (
        "running", None)
    assert gets() == 5
    tools = {t["name"]: t for t in s.call("tools/list")["result"]["tools"]}
    jsonschema.validate(doc, tools["velmar_result"]["outputSchema"])
    assert tools["velmar_result"]["inputSchema"]["properties"]["wait_seconds"]["maximum"] == 3600


def test_a_broken_stream_is_followed_to_the_jobs_end(credentials, fake_service, mcp):
    """The stream breaks with the job running: the call polls the job, waits
    out a rate limit, and answers exactly as velmar_result does once the job
    has ended. Every progress after the acceptance carries the job id."""
    limited = json_reply({"error": "rate limited"}, 429, headers=[("Retry-After", "1")])
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(E1), Close()))
    fake_service.route("GET", JOBS, job("running", [E1]), limited, job("completed", [E1, E2]))
    s = mcp()
    id = s.request("tools/call", {"name": "velmar_query",
                                  "arguments": query_args(wait_seconds=30),
                                  "_meta": {"progressToken": "f"}})
    resp, before = s.until_response(id, timeout=30)
    res = resp["result"]
    assert res["isError"] is False, res
    fake_service.route("GET", JOBS, job("completed", [E1, E2]))
    want = tool_result(s, "velmar_result", {"ticker": "AAPL", "job_id": J})
    assert res == want and res["structuredContent"]["evidences"] == [E1, E2]
    messages = [m["params"]["message"] for m in before]
    assert any("服务端限流，Retry-After 1s" in m for m in messages), messages
    assert messages[0] == f"服务端已受理，job_id {J}"
    assert all(m["params"]["_meta"] == {"io.velmar/job_id": J} for m in before), before
    gets = [r.at for r in fake_service.requests if r.method == "GET"]
    assert len(gets) == 4 and gets[2] - gets[1] >= 1.0


def test_a_rate_limit_on_the_first_fetch_after_a_broken_stream_is_waited_out(
        credentials, fake_service, mcp):
    """The fetch right after the break is the follow's first poll: a 429 with
    Retry-After on it is waited out, and the call ends with the job's result."""
    limited = json_reply({"error": "rate limited"}, 429, headers=[("Retry-After", "1")])
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(E1), Close()))
    fake_service.route("GET", JOBS, limited, job("completed", [E1, E2]))
    s = mcp()
    id = s.request("tools/call", {"name": "velmar_query",
                                  "arguments": query_args(wait_seconds=30),
                                  "_meta": {"progressToken": "c"}})
    resp, before = s.until_response(id, timeout=30)
    res = resp["result"]
    gets = [r.at for r in fake_service.requests if r.method == "GET"]
    assert len(gets) == 2 and gets[1] - gets[0] >= 1.0, gets
    want = tool_result(s, "velmar_result", {"ticker": "AAPL", "job_id": J})
    assert res == want and res["isError"] is False
    assert res["structuredContent"]["evidences"] == [E1, E2]
    messages = [m["params"]["message"] for m in before]
    assert messages[-2] == (
        f"等待 job 结束：服务端限流，Retry-After 1s · 已有证据 0 条 · 已等 0s（job_id {J}）"), messages
    assert re.fullmatch(f"等待 job 结束：completed · 已有证据 2 条 · 已等 \\d+s（job_id {J}）",
                        messages[-1]), messages


def test_a_result_wait_waits_out_a_rate_limit_and_reports_it(credentials, fake_service, mcp):
    limited = json_reply({"error": "busy"}, 503, headers=[("Retry-After", "1")])
    fake_service.route("GET", JOBS, limited, limited, job("completed", [E1]))
    s = mcp()
    id = s.request("tools/call", {"name": "velmar_result",
                                  "arguments": {"ticker": "AAPL", "job_id": J, "wait_seconds": 20},
                                  "_meta": {"progressToken": "r"}})
    resp, before = s.until_response(id, timeout=30)
    assert resp["result"]["isError"] is False
    assert resp["result"]["structuredContent"]["evidences"] == [E1]
    messages = [m["params"]["message"] for m in before]
    assert len(messages) == 3 and all("服务端限流，Retry-After 1s" in m for m in messages[:2]), messages
    assert all(m["params"]["_meta"] == {"io.velmar/job_id": J} for m in before)


def test_a_follow_that_outlasts_the_wait_returns_the_running_job(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, sse(accepted(J), Close()))
    fake_service.route("GET", JOBS, job("running"), job("running", [E1, E2]))
    started = time.monotonic()
    res = tool_result(mcp(), "velmar_query", query_args(wait_seconds=3), timeout=30)
    doc = res["structuredContent"]
    assert (res["isError"], doc["status"], doc["evidences"], doc["partial"]) == (
        False, "running", [E1, E2], 2), doc
    assert FETCH_LATER.format(job=J) in doc["instruction"]
    assert time.monotonic() - started < 3 + 5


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
    assert s.next()["params"]["message"] == FULL_PROGRESS[0]
    assert s.next()["params"]["message"] == f"evidence: 1（job_id {J}）"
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
            '  "status": "running",\n'
            '  "ticker": "AAPL"\n'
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


def test_wait_limit_bounds_the_job_fetch_after_the_wait(credentials, fake_service, mcp):
    # The stream goes silent and the job request then hangs: the call answers
    # with the stream's evidence without waiting for the hanging reply.
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(E1), Hang()))
    fake_service.route("GET", JOBS, Response(framing="raw", steps=[Hang()]))
    started = time.monotonic()
    res = tool_result(mcp(), "velmar_query", query_args(wait_seconds=3), timeout=60)
    elapsed = time.monotonic() - started
    doc = res["structuredContent"]
    assert (res["isError"], doc["status"], doc["evidences"]) == (False, "running", [E1])
    assert any(r.method == "GET" for r in fake_service.requests)
    # The job request's own 30-second limit would end it past 33 s.
    assert elapsed < 3 + 10, elapsed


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
SDK_PACKAGES = [f"node_modules/@modelcontextprotocol/{p}" for p in ("sdk", "client", "ext-tasks")]


@pytest.fixture(scope="session")
def sdk_node():
    """node with the SDK clients of tests/mcp-sdk installed by `npm ci` at the locked versions."""
    node = shutil.which("node")
    if node is None:
        pytest.skip("node is not installed; scripts/install-deps.sh installs Debian's nodejs")
    npm = shutil.which("npm")
    assert npm, "node is installed without npm"
    lock = json.loads((SDK_DIR / "package-lock.json").read_text())

    def stale(package):
        installed = SDK_DIR / package / "package.json"
        want = lock["packages"][package]["version"]
        return not installed.exists() or json.loads(installed.read_text())["version"] != want

    # One install at a time: the workers of a parallel run share the folder, and
    # npm ci empties node_modules before it fills it again.
    with open(SDK_DIR / "package-lock.json", "rb") as lock_file:
        fcntl.flock(lock_file, fcntl.LOCK_EX)
        if any(stale(p) for p in SDK_PACKAGES):
            subprocess.run([npm, "ci", "--no-audit", "--no-fund"], cwd=SDK_DIR, check=True,
                           timeout=600, stdout=subprocess.DEVNULL)
    return node


@pytest.mark.parametrize("fetched_status", ["completed", "running"])
def test_official_sdk_client_queries_cancels_and_fetches(sandbox, credentials, fake_service,
                                                         sdk_node, fetched_status):
    fake_service.route("POST", STREAM, full_stream())
    fake_service.route("POST", re.compile(r"/tickers/MSFT/query/stream"),
                       sse(accepted(K), evidence(E1), Hang()))
    fake_service.route("GET", re.compile(r"/tickers/MSFT/query/jobs/.+"),
                       job(fetched_status, [E1, E2], K))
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
    # A running job is read as a document, not as an error.
    assert seen["fetched"]["isError"] is False
    fetched = seen["fetched"]["structuredContent"]
    if fetched_status == "running":
        assert (fetched["status"], fetched["job_id"], fetched["partial"]) == ("running", K, 2)
        assert fetched["evidences"] == [E1, E2] and "velmar_result" in fetched["instruction"]
    else:
        assert fetched == {"job_id": K, "evidences": [E1, E2], "stats": ST}


# --- the stateless revision and tasks ---

MODERN = "2026-07-28"
TASKS = "io.modelcontextprotocol/tasks"


def modern_meta(tasks=False, version=MODERN):
    caps = {"extensions": {TASKS: {}}} if tasks else {}
    return {"io.modelcontextprotocol/protocolVersion": version,
            "io.modelcontextprotocol/clientInfo": {"name": "e2e", "version": "0"},
            "io.modelcontextprotocol/clientCapabilities": caps}


def modern_call(session, method, params=None, tasks=False, timeout=15):
    params = dict(params or {})
    params["_meta"] = {**modern_meta(tasks), **params.get("_meta", {})}
    resp, _ = session.until_response(session.request(method, params), timeout)
    return resp


@pytest.fixture
def modern(sandbox, fake_service):
    """velmar mcp without a handshake, as a 2026-07-28 client talks to it."""
    sessions = []

    def start(args=None, **kw):
        s = McpSession(sandbox, ["--server", fake_service.url] if args is None else args, **kw)
        sessions.append(s)
        return s

    yield start
    for s in sessions:
        s.stop()
        assert TOKEN.encode() not in b"".join(s.lines), "token leaked on stdout"
        assert "Sanitizer" not in s.stderr(), s.stderr()


def test_discover_and_tools_list_answer_statelessly(modern, run_velmar):
    s = modern()
    version = run_velmar(["version"]).out.decode().strip().removeprefix("velmar ")
    server_meta = {"io.modelcontextprotocol/serverInfo": {"name": "velmar", "version": version}}
    res = modern_call(s, "server/discover")["result"]
    assert res == {"resultType": "complete", "supportedVersions": [MODERN, "2025-11-25", "2025-06-18"],
                   "capabilities": {"tools": {}, "extensions": {TASKS: {}}},
                   "_meta": server_meta, "instructions": res["instructions"],
                   "ttlMs": res["ttlMs"], "cacheScope": "public"}
    assert "tasks/get" in res["instructions"] and res["ttlMs"] >= 0
    listed = modern_call(s, "tools/list")["result"]
    assert listed["resultType"] == "complete" and listed["_meta"] == server_meta
    assert listed["cacheScope"] == "public" and listed["ttlMs"] >= 0
    assert [t["name"] for t in listed["tools"]] == ["velmar_query", "velmar_result"]
    notes = {t["name"]: t["annotations"] for t in listed["tools"]}
    assert notes == {"velmar_query": {"readOnlyHint": True, "openWorldHint": True},
                     "velmar_result": {"readOnlyHint": True, "openWorldHint": True,
                                       "idempotentHint": True}}
    # A tool result is shaped the same way; a bad argument is still a tool result.
    bad = modern_call(s, "tools/call", {"name": "velmar_result", "arguments": {"ticker": "AAPL"}})
    assert bad["result"]["resultType"] == "complete" and bad["result"]["isError"] is True
    assert bad["result"]["_meta"] == server_meta


@pytest.mark.parametrize("version", ["2025-11-25", "2099-01-01", 20260728])
def test_a_revision_not_served_is_refused_with_the_supported_ones(modern, version):
    s = modern()
    for method in ["server/discover", "tools/list", "tools/call"]:
        resp, _ = s.until_response(s.request(method, {"_meta": modern_meta(version=version)}))
        assert resp["error"] == {"code": -32022, "message": "Unsupported protocol version",
                                 "data": {"supported": [MODERN, "2025-11-25", "2025-06-18"],
                                          "requested": str(version)}}


def test_evidence_and_stats_are_typed_by_the_output_schema(credentials, fake_service, mcp):
    s = mcp()
    schema = {t["name"]: t for t in s.call("tools/list")["result"]["tools"]}["velmar_query"][
        "outputSchema"]
    good = {"job_id": J, "evidences": [E1, {**E2, "observedAt": None}], "stats": ST}
    jsonschema.validate(good, schema)
    for bad in [{**good, "evidences": [{**E1, "lineRange": ["4"]}]},
                {**good, "evidences": [{**E1, "id": "1"}]},
                {**good, "stats": {**ST, "elapsedMs": 1.5}},
                {**good, "stats": {**ST, "searchTools": "bm25"}},
                {**good, "evidences": {}}]:
        with pytest.raises(jsonschema.ValidationError):
            jsonschema.validate(bad, schema)


def _task_get(session, task_id, tasks=True):
    return modern_call(session, "tasks/get", {"taskId": task_id}, tasks=tasks)


def test_a_query_becomes_a_task_readable_from_any_process(credentials, fake_service, modern):
    fake_service.route("POST", STREAM, sse(Pause(0.3), accepted(J), progress("规划检索"),
                                           evidence(E1), evidence(E2), Hang()))
    fake_service.route("GET", JOBS, job("running"), job("completed", [E1, E2]))
    a = modern()
    id = a.request("tools/call", {"name": "velmar_query", "arguments": query_args(),
                                  "_meta": {**modern_meta(tasks=True), "progressToken": "t"}})
    created, before = a.until_response(id)
    task = created["result"]
    assert before == [] and task["resultType"] == "task" and task["status"] == "working"
    assert re.fullmatch(r"[A-Za-z0-9_-]+", task["taskId"])
    assert task["ttlMs"] is None and task["pollIntervalMs"] > 0
    assert task["createdAt"] == task["lastUpdatedAt"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", task["createdAt"])
    # Streamed here: the phase and the evidence count, no progress notification.
    for _ in range(100):
        local = _task_get(a, task["taskId"])["result"]
        if "2 条" in local["statusMessage"]:
            break
        time.sleep(0.05)
    assert local["status"] == "working" and local["createdAt"] == task["createdAt"]
    assert local["statusMessage"] == f"阶段：规划检索；已收证据 2 条（job_id {J}）。"
    assert not any(r.method == "GET" for r in fake_service.requests)
    # Another process reads it from the service: running, then completed with
    # what velmar_result answers.
    b = modern()
    fake_service.route("GET", JOBS, job("running", [E1, E2]), job("completed", [E1, E2]))
    elsewhere = _task_get(b, task["taskId"])["result"]
    assert elsewhere["status"] == "working"
    assert elsewhere["statusMessage"] == (
        f"服务端 job 仍在运行（running）：已有证据 2 条，最近一条：Q3 call（job_id {J}）。")
    # It cannot be cancelled there: its stream runs in another process.
    refused = modern_call(b, "tasks/cancel", {"taskId": task["taskId"]}, tasks=True)
    assert refused["error"]["code"] == -32602
    assert "another process" in refused["error"]["message"]
    assert "cannot be stopped from here" in refused["error"]["message"]
    done = _task_get(b, task["taskId"])["result"]
    fake_service.route("GET", JOBS, job("completed", [E1, E2]))
    want = modern_call(b, "tools/call", {"name": "velmar_result",
                                         "arguments": {"ticker": "AAPL", "job_id": J}})["result"]
    assert done["status"] == "completed" and done["resultType"] == "complete"
    assert done["taskId"] == task["taskId"] and done["createdAt"] == task["createdAt"]
    assert done["result"] == want and done["result"]["isError"] is False
    # Cancel stops the local stream only; update never applies.
    assert modern_call(a, "tasks/cancel", {"taskId": task["taskId"]}, tasks=True)["result"][
        "resultType"] == "complete"
    cancelled = _task_get(a, task["taskId"])["result"]
    assert cancelled["status"] == "cancelled"
    assert "服务端 job 可能仍在运行" in cancelled["statusMessage"]
    update = modern_call(a, "tasks/update", {"taskId": task["taskId"], "inputResponses": {}},
                         tasks=True)
    assert update["error"]["code"] == -32602
    a.quiet(0.5)


def _record_past_the_bound(req):
    return gz_reply(200, job_record_bomb())


TASK_JOB_CASES = [
    ("aborted", job("aborted", [E1], message="用户取消"), "completed", True),
    ("unknown status", job("paused"), "completed", True),
    ("unknown job", json_reply({"error": "no such job"}, 404), -32602, None),
    ("unauthorized", json_reply({"error": "bad token"}, 401), -32603, None),
    ("another job's record", job("completed", [E1], job_id=K), -32603, None),
    # Every later read would bring the same reply past the bound.
    ("record past the bound", _record_past_the_bound, "failed", True),
]


@pytest.mark.parametrize("reply_,want,is_error", [c[1:] for c in TASK_JOB_CASES],
                         ids=[c[0] for c in TASK_JOB_CASES])
def test_a_task_read_from_the_service_maps_the_jobs_end(credentials, fake_service, modern,
                                                       reply_, want, is_error):
    from mcp_task_ids import task_id
    if reply_ is _record_past_the_bound:
        # Made before the call (once a process), not within the time its reply is waited for.
        job_record_bomb()
    fake_service.route("GET", JOBS, reply_)
    s = modern()
    resp = _task_get(s, task_id("AAPL", J, 1785196800000))
    if isinstance(want, int):
        assert resp["error"]["code"] == want
        return
    res = resp["result"]
    assert res["status"] == want and res["createdAt"] == "2026-07-28T00:00:00.000Z"
    if want == "failed":
        assert "256 MiB" in res["statusMessage"] and "result" not in res
        assert res["error"]["code"] == -32603
        assert res["error"]["data"]["error"] == "server_error"
        assert "256 MiB" in res["error"]["data"]["instruction"]
        return
    result = modern_call(s, "tools/call", {"name": "velmar_result",
                                           "arguments": {"ticker": "AAPL", "job_id": J}})
    assert res["result"] == result["result"] and res["result"]["isError"] is is_error


def _start_task(session):
    created, _ = session.until_response(session.request(
        "tools/call", {"name": "velmar_query", "arguments": query_args(),
                       "_meta": modern_meta(tasks=True)}))
    assert created["result"]["resultType"] == "task", created
    return created["result"]["taskId"]


def test_a_stream_that_ends_the_job_stays_the_tasks_result(credentials, fake_service, modern):
    """The stream's error event ends the task, even while the service's record
    still says running; a cancel comes too late then."""
    failing = sse(accepted(J), evidence(E1),
                  sse_event("error", frag({"message": "检索预算耗尽", "aborted": True})))
    fake_service.route("POST", STREAM, failing)
    fake_service.route("GET", JOBS, job("running"))
    s = modern()
    plain = modern_call(s, "tools/call", {"name": "velmar_query", "arguments": query_args()})
    task_id = _start_task(s)
    for _ in range(100):
        got = _task_get(s, task_id)["result"]
        if got["status"] != "working":
            break
        time.sleep(0.05)
    assert got["status"] == "completed" and got["result"] == plain["result"]
    assert got["result"]["isError"] is True
    assert got["result"]["structuredContent"]["error"] == "aborted"
    assert not any(r.method == "GET" for r in fake_service.requests)
    late = modern_call(s, "tasks/cancel", {"taskId": task_id}, tasks=True)
    assert late["error"]["code"] == -32602 and "terminal" in late["error"]["message"]


def test_cancel_only_applies_to_a_stream_that_runs_here(credentials, fake_service, modern):
    from mcp_task_ids import task_id
    fake_service.route("POST", STREAM, sse(accepted(J), Hang()))
    s = modern()
    running = _start_task(s)
    assert modern_call(s, "tasks/cancel", {"taskId": running}, tasks=True)["result"][
        "resultType"] == "complete"
    for target in [running, task_id("AAPL", J, 1785196800000)]:
        again = modern_call(s, "tasks/cancel", {"taskId": target}, tasks=True)
        assert again["error"]["code"] == -32602, (target, again)


def test_answered_tasks_hold_no_call_slot(credentials, fake_service, modern):
    fake_service.route("POST", STREAM, sse(accepted(J), Hang()))
    fake_service.route("GET", JOBS, job("completed", [E1]))
    s = modern()
    tasks = [_start_task(s) for _ in range(16)]
    assert len(set(tasks)) == 16
    # Every call slot is free: a result call and a task read of another job
    # are answered, not refused as busy.
    res = modern_call(s, "tools/call", {"name": "velmar_result",
                                        "arguments": {"ticker": "AAPL", "job_id": J}})
    assert res["result"]["isError"] is False
    from mcp_task_ids import task_id
    other = _task_get(s, task_id("AAPL", J, 1785196800000))["result"]
    assert other["status"] == "completed"
    # The task slots are full: a seventeenth query is answered as a call.
    fake_service.route("POST", STREAM, full_stream())
    plain = modern_call(s, "tools/call", {"name": "velmar_query", "arguments": query_args()},
                        tasks=True)["result"]
    assert plain["resultType"] == "complete" and plain["structuredContent"]["job_id"] == J


def test_task_requests_need_the_extension_and_a_task_id(credentials, fake_service, modern):
    from mcp_task_ids import task_id
    fake_service.route("POST", STREAM, full_stream())
    s = modern()
    # Without the extension a query is an ordinary tool call.
    plain = modern_call(s, "tools/call", {"name": "velmar_query", "arguments": query_args()})
    assert plain["result"]["structuredContent"]["job_id"] == J
    good = task_id("AAPL", J, 1785196800000)
    missing = _task_get(s, good, tasks=False)["error"]
    assert missing["code"] == -32021
    assert missing["data"] == {"requiredCapabilities": {"extensions": {TASKS: {}}}}
    leading_zero = base64.urlsafe_b64encode(f"01785196800000:AAPL:{J}".encode()).decode()
    for bad in ["", "not+base64", task_id("AA/PL", J, 1785196800000), 7,
                task_id("AAPL", J, 9223372036854775807), task_id("AAPL", J, 1),
                leading_zero.rstrip("=")]:
        for method in ["tasks/get", "tasks/cancel", "tasks/update"]:
            err = modern_call(s, method, {"taskId": bad}, tasks=True)["error"]
            assert err["code"] == -32602, (method, bad)
    # Legacy clients have no tasks.
    assert s.call("tasks/get", {"taskId": good})["error"]["code"] == -32601


def test_a_failure_before_the_job_is_known_is_an_ordinary_result(credentials, fake_service,
                                                                 modern):
    fake_service.route("POST", STREAM, json_reply({"error": "down"}, 500))
    s = modern()
    res = modern_call(s, "tools/call", {"name": "velmar_query", "arguments": query_args()},
                      tasks=True)["result"]
    assert res["resultType"] == "complete" and res["isError"] is True
    assert res["structuredContent"]["error"] == "server_error"


# --- bounds ---


def test_a_request_id_in_flight_is_refused(credentials, fake_service, mcp):
    fake_service.route("POST", STREAM, sse(accepted(J), Hang()))
    s = mcp()
    s.request("tools/call", {"name": "velmar_query", "arguments": query_args(wait_seconds=0)},
              id="same")
    fake_service.wait_for(lambda: len(fake_service.requests) == 1)
    s.request("ping", id="same")
    refused = s.next()
    assert refused["id"] == "same" and refused["error"]["code"] == -32600
    assert "in flight" in refused["error"]["message"]


def test_an_overlong_line_is_a_parse_error_and_the_server_goes_on(mcp):
    s = mcp()
    s.send_raw(b'{"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":"' + b"x" * (33 << 20) +
               b'"}}\n')
    m = s.next(60)
    assert m["id"] is None and m["error"]["code"] == -32700
    assert s.call("ping")["result"] == {}


@pytest.mark.parametrize("fd_limit,calls", [(None, 16), (64, 5), (30, 0)])
def test_calls_beyond_the_bound_are_refused_as_busy(credentials, fake_service, sandbox, fd_limit,
                                                    calls):
    """A call is let in only with room for its descriptors; past the bound it
    is refused as busy, or, when the open-file limit has room for none, as a
    local resource error, never as a credentials or network failure."""
    import resource

    def limit():
        if fd_limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, fd_limit))

    fake_service.route("POST", STREAM, sse(accepted(J), Hang()))
    s = McpSession(sandbox, ["--server", fake_service.url], preexec_fn=limit)
    try:
        s.initialize()
        ids = [s.request("tools/call", {"name": "velmar_query",
                                        "arguments": query_args(wait_seconds=0)})
               for _ in range(calls + 3)]
        refused = [s.next() for _ in range(3)]
        assert sorted(m["id"] for m in refused) == ids[calls:]
        code, word = (-32000, "busy") if calls else (-32001, "Local resource")
        assert {m["error"]["code"] for m in refused} == {code}
        assert all(word in m["error"]["message"] for m in refused)
        # Every call let in reached the service and runs on: none failed for
        # want of a descriptor.
        assert fake_service.wait_for(lambda: len(fake_service.requests) == calls)
        s.quiet(0.5)
        s.close_stdin()
        assert s.wait() == 0
    finally:
        s.stop()
    assert "Sanitizer" not in s.stderr(), s.stderr()


def run_modern_client(sandbox, sdk_node, server, mode, args):
    env = sandbox.env({"PATH": f"{Path(sdk_node).parent}:{sandbox.env()['PATH']}"})
    p = subprocess.run([sdk_node, str(SDK_DIR / "modern.mjs"), mode, str(sandbox.binary), server,
                        json.dumps(args, ensure_ascii=False)],
                       env=env, cwd=sandbox.root, capture_output=True, timeout=120)
    assert p.returncode == 0, p.stderr.decode()
    seen = json.loads(p.stdout)
    assert seen["version"] == MODERN and seen["era"] == "modern"
    assert seen["serverCapabilities"]["extensions"] == {TASKS: {}}
    assert seen["tools"] == ["velmar_query", "velmar_result"]
    sent = [w["out"] for w in seen["wire"] if "out" in w]
    assert "initialize" not in [m.get("method") for m in sent]
    for m in sent:
        if "id" in m:
            assert m["params"]["_meta"]["io.modelcontextprotocol/protocolVersion"] == MODERN, m
    for w in seen["wire"]:
        if "in" in w and "result" in w["in"]:
            assert w["in"]["result"]["resultType"] in ("complete", "task"), w
    return seen


@pytest.mark.parametrize("mode", ["pin", "auto"])
def test_official_2026_client_negotiates_the_stateless_revision(sandbox, credentials, fake_service,
                                                                sdk_node, mode):
    fake_service.route("POST", STREAM, full_stream())
    seen = run_modern_client(sandbox, sdk_node, fake_service.url, mode, query_args())
    assert seen["result"]["isError"] is False
    assert seen["result"]["structuredContent"] == {"job_id": J, "evidences": [E1, E2], "stats": ST}


@pytest.mark.parametrize("mode", ["pin", "auto"])
def test_official_2026_client_gets_a_broken_stream_followed_and_a_running_job(
        sandbox, credentials, fake_service, sdk_node, mode):
    # The stream breaks while the job runs; a poll is rate limited; the job
    # completes within wait_seconds.
    limited = json_reply({"error": "rate limited"}, 429, headers=[("Retry-After", "1")])
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(E1), Close()))
    fake_service.route("GET", JOBS, job("running", [E1]), limited, job("completed", [E1, E2]))
    seen = run_modern_client(sandbox, sdk_node, fake_service.url, mode,
                             query_args(wait_seconds=20))
    assert seen["result"]["isError"] is False
    assert seen["result"]["structuredContent"] == {"job_id": J, "evidences": [E1, E2], "stats": ST}
    # A job still running when the wait ends is a document, not an error.
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(E1), Close()))
    fake_service.route("GET", JOBS, job("running", [E1]))
    seen = run_modern_client(sandbox, sdk_node, fake_service.url, mode, query_args(wait_seconds=2))
    doc = seen["result"]["structuredContent"]
    assert seen["result"]["isError"] is False
    assert (doc["status"], doc["job_id"], doc["partial"]) == ("running", J, 1)
    assert "velmar_result" in doc["instruction"]


def test_official_tasks_session_settles_a_query_to_the_command_lines_result(
        sandbox, credentials, fake_service, sdk_node, run_velmar):
    fake_service.route("POST", STREAM, sse(accepted(J), progress("规划检索"), evidence(E1),
                                           Pause(2.5), evidence(E2), result_event([E1, E2])))
    fake_service.route("GET", JOBS, job("completed", [E1, E2]))
    seen = run_modern_client(sandbox, sdk_node, fake_service.url, "tasks", query_args())
    assert seen["kind"] == "task" and seen["outcomeStatus"] == "completed"
    received = [w["in"] for w in seen["wire"] if "in" in w]
    assert any(m.get("result", {}).get("resultType") == "task" for m in received)
    polls = [w["out"] for w in seen["wire"] if w.get("out", {}).get("method") == "tasks/get"]
    assert polls, seen["wire"]
    assert seen["statuses"][0] == "working" and seen["statuses"][-1] == "completed"
    run = run_velmar(["--json", "--server", fake_service.url, *cli_query_args(query_args())])
    assert_same_as_cli(seen["result"], run)
