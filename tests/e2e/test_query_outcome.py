"""How a query ends: every way the stream can finish (result, error event,
non-200 reply, broken or silent connection) and the job recovery that follows a
broken stream, each compared byte for byte in readable and JSON form."""

import json
import re
from dataclasses import dataclass

import pytest

from fake_service import (Close, Hang, Pause, Reset, Response, json_reply, refused_port, reply,
                          sse, sse_event)
from texts import (NETWORK_PREFIX, NETWORK_SUFFIX, STATUS_CATEGORY, Raw, Wild, assert_no_token,
                   assert_run, envelope, human, human_evidences, result_document, stats_line,
                   status_instruction, stream_start, terminal_job, then, write_json)

J = "0123456789abcdef0123456789abcdef"
RESUME = f"velmar result --ticker AAPL {J}"
STREAM = "/tickers/AAPL/query/stream"
JOBS = re.compile(r"/tickers/AAPL/query/jobs/.+")
WATCHDOG = "\n[velmar] idle timeout after 1s of no events — aborting\n"

ENDED = "服务端流已结束但未返回结果（无 result/error/job_id 事件）——请重试或联系运维。"
ABNORMAL = ("服务端流在返回可用结果前以异常事件终止：", " 原样重跑大概率复现；请检查查询或联系运维。")
STREAM_ERROR = "服务端在查询过程中报错（fail-loud）。已附已采集的部分证据。"
PARTIAL = ("流在返回完整结果前中断，且未能自动恢复。勿重跑原查询；用 resume_command 取该 job"
           "（仍在运行则稍后再取）。")

E1 = {"id": 1, "quote": "服务毛利率 73.9%。\n同比提升。", "docId": "d1", "title": "Apple 10-K 摘要",
      "canonicalUrl": "https://corpus.example/d1?a=1&b=2", "lineRange": [412, 415],
      "observedAt": "2024-11-01", "evidenceTier": "L1", "context": "MD&A <毛利率>"}
E2 = {"id": 0, "quote": "  Services margin 74.0%.  ", "docId": "d2", "title": "Q3 call",
      "lineRange": [88], "observedAt": None, "evidenceTier": "L2", "context": ""}
E3 = {"id": 9, "quote": "", "title": "卖方研报", "lineRange": [], "evidenceTier": "L3"}
ST = {"toolCalls": 3, "llmCalls": 2, "elapsedMs": 4100, "searchTools": ["bm25", "vector"],
      "embeddingUnavailable": True}


def frag(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


def arr(*items):
    """The evidence list assembled from the fragments of items."""
    return b"[" + b",".join(frag(i) for i in items) + b"]"


def accepted(job_id):
    return sse_event("accepted", frag({"job_id": job_id}))


def evidence(item):
    return sse_event("evidence", frag(item))


def progress(phase):
    return sse_event("progress", frag({"phase": phase}))


def result_event(evidences, stats):
    return sse_event("result", b'{"evidences":' + evidences + b',"stats":' + frag(stats) + b"}")


def error_event(**data):
    return sse_event("error", frag(data))


DONE = sse_event("done", b"{}")


@dataclass
class Outcome:
    code: int
    json_out: object
    human_out: bytes
    human_err: object


def envelope_outcome(category, instruction, code=1):
    return Outcome(code, envelope("query", category, category == "network", None, instruction),
                   b"", human("query", instruction))


def network(text):
    """The network envelope; text is exact, or Wild(prefix) for a library's message."""
    if isinstance(text, Wild):
        return envelope_outcome("network", Wild(NETWORK_PREFIX + text.prefix, NETWORK_SUFFIX), 2)
    return envelope_outcome("network", NETWORK_PREFIX + text + NETWORK_SUFFIX, 2)


def abnormal(text):
    if isinstance(text, Wild):
        return envelope_outcome("query_failed", Wild(ABNORMAL[0] + text.prefix, ABNORMAL[1]))
    return envelope_outcome("query_failed", ABNORMAL[0] + text + ABNORMAL[1])


def by_status(status, body, detail):
    return Response(status, [("Content-Type", "application/json")], [body]), envelope_outcome(
        STATUS_CATEGORY.get(status, "server_error"), status_instruction(status, detail))


def result_outcome(job_id, evidences, stats):
    return Outcome(0, result_document(job_id, evidences, frag(stats)),
                   human_evidences(json.loads(evidences)) + stats_line(stats), b"")


def stream_error(message, evidences, count, job_id="", aborted=False, resume=None):
    obj = {"command": "query", "error": "aborted" if aborted else "query_failed",
           "evidences": Raw(evidences), "instruction": STREAM_ERROR, "message": message,
           "partial": count, "recoverable": aborted, "resume_command": resume}
    if job_id:
        obj["job_id"] = job_id
    err, out = f"[velmar] query 失败：{message}\n", b""
    if count:
        err += f"[velmar] 已采集 {count} 条部分证据：\n"
        out = human_evidences(json.loads(evidences))
    if job_id:
        again = f"（重取：{resume}）" if resume else ""
        err += f"[velmar] job_id: {job_id}{again}\n"
    return Outcome(1, write_json(obj), out, err.encode())


def partial_lines(job_id, count, resume):
    err = f"\n[velmar] 流在返回完整结果前中断，已恢复 {count} 条部分证据。\n[velmar] job_id: {job_id}\n"
    if resume:
        err += f"[velmar] 勿重跑原查询；用以下命令续取：\n[velmar]   {resume}\n"
    return err.encode()


def partial(job_id, evidences, resume):
    count = len(json.loads(evidences))
    obj = {"command": "query", "error": "stream_disconnected", "evidences": Raw(evidences),
           "instruction": PARTIAL, "job_id": job_id, "partial": count, "recoverable": True,
           "resume_command": resume, "stats": {}}
    return Outcome(1, write_json(obj), human_evidences(json.loads(evidences)),
                   partial_lines(job_id, count, resume))


def terminal(status, job_id, message, evidences):
    doc, out, err = terminal_job("query", status, job_id, message, evidences)
    return Outcome(1, doc, out, err)


@dataclass
class Case:
    stream: object  # a Response, or "refused" / "black-hole" for the endpoint itself
    progress: str  # stderr between the start line and the outcome, in both forms
    outcome: Outcome
    job: Response = None  # reply to the job request
    fetched: str = None  # request target of the job fetch; None: no fetch may happen
    flags: tuple = ()

    def start(self):
        idle = 1 if "--idle-timeout" in self.flags else 60
        return stream_start(1 if "--dial-timeout" in self.flags else 30, idle)


def job(status, evidences=None, **extra):
    body = {"job_id": "ignored", "status": status, "message": extra.pop("message", "")}
    if evidences is not None:
        body["evidences"] = json.loads(evidences)
    return json_reply({**body, **extra})


IDLE = ("--idle-timeout", "1")
JOB_J = f"/tickers/AAPL/query/jobs/{J}"
# The stream that the recovery rows break: job id J, one fragment, then a clean end.
J_E1_DONE = sse(accepted(J), evidence(E1), DONE)
J_E1_LINES = f"[velmar] job_id: {J}\n[velmar]   evidence: 1\n"

S401, O401 = by_status(401, b'{"error":"token expired"}', "token expired")
S404, O404 = by_status(404, b'{"error":"unknown ticker"}', "unknown ticker")
S500, O500 = by_status(500, json.dumps({"error": "db down\r\n\tretry <later>"}).encode(),
                       "db down   retry <later>")
S500H, O500H = by_status(500, b"<html>\n<b>oops</b></html>", "<html> <b>oops</b></html>")

CASES = {
    # A result wins over whatever follows it.
    "result-then-connection-reset": Case(
        sse(accepted(J), evidence(E1), result_event(arr(E1, E2), ST), Pause(0.3), Reset()),
        J_E1_LINES, result_outcome(J, arr(E1, E2), ST)),
    "result-with-null-fragments": Case(
        sse(sse_event("result", b'{"evidences":null,"stats":null}')), "",
        Outcome(0, b'{\n  "job_id": "",\n  "evidences": null,\n  "stats": null\n}\n',
                "（无证据）\n".encode(), b"")),
    "result-then-error-event": Case(
        sse(result_event(arr(E3), ST), error_event(message="late", partial=2, aborted=True)),
        "[velmar] error after 2 partial evidences: late\n", result_outcome("", arr(E3), ST)),
    # An error event with a message is reported without recovery.
    "error-aborted-with-job-id": Case(
        sse(accepted(J), progress("检索"), evidence(E1), evidence(E2),
            error_event(message="任务被中止\n<stop>", partial=7, aborted=True), DONE),
        f"[velmar] job_id: {J}\n[velmar] 检索.\n[velmar]   evidence: 1\n[velmar]   evidence: 2\n"
        "[velmar] error after 7 partial evidences: 任务被中止 <stop>\n",
        stream_error("任务被中止 <stop>", arr(E1, E2), 2, J, aborted=True, resume=RESUME)),
    "error-without-job-id": Case(
        sse(error_event(message="模型调用失败", partial=0)),
        "[velmar] error after 0 partial evidences: 模型调用失败\n",
        stream_error("模型调用失败", b"[]", 0)),
    "error-with-job-id-not-hex": Case(
        sse(accepted("job-7"), evidence(E3), error_event(message="boom", partial=1, aborted=False)),
        "[velmar] job_id: job-7\n[velmar]   evidence: 1\n"
        "[velmar] error after 1 partial evidences: boom\n",
        stream_error("boom", arr(E3), 1, "job-7")),
    "last-error-event-decides": Case(
        sse(accepted(J), error_event(message="a", partial=1, aborted=True),
            error_event(message="b", partial=2)),
        f"[velmar] job_id: {J}\n[velmar] error after 1 partial evidences: a\n"
        "[velmar] error after 2 partial evidences: b\n",
        stream_error("b", b"[]", 0, J, resume=RESUME)),
    "error-with-empty-message-is-not-a-stream-error": Case(
        sse(error_event(message="", partial=3)),
        "[velmar] error after 3 partial evidences: \n", envelope_outcome("query_failed", ENDED)),
    # Failures before any event.
    "reset-before-reply": Case(Response(framing="raw", steps=[Reset()]), "",
                               network(Wild("request failed: "))),
    "reset-after-headers": Case(sse(Pause(0.3), Reset()), "", network(Wild("read stream: "))),
    "refused": Case("refused", "", network(Wild("request failed: "))),
    "headers-never-come-within-dial-timeout": Case(
        "black-hole", "", network(Wild("request failed: ")), flags=("--dial-timeout", "1")),
    "idle-abort-before-headers": Case(
        "black-hole", WATCHDOG, network("request failed: context canceled"), flags=IDLE),
    "idle-abort-after-progress": Case(
        sse(progress("规划"), Hang()), "[velmar] 规划." + WATCHDOG + "\n",
        abnormal("context canceled"), flags=IDLE),
    "reset-after-progress": Case(sse(progress("A"), Pause(0.3), Reset()), "[velmar] A.\n",
                                 abnormal(Wild("read stream: "))),
    "result-that-does-not-parse": Case(sse(sse_event("result", b"{broken")), "",
                                       abnormal(Wild("parse result event: "))),
    # Non-200 replies to the stream request.
    "401": Case(S401, "", O401),
    "404": Case(S404, "", O404),
    "500-json-error": Case(S500, "", O500),
    "500-html": Case(S500H, "", O500H),
    "201-empty-body": Case(reply(201, b""), "", envelope_outcome(
        "server_error", "服务端内部错误 [HTTP 201]： 重试大概率复现；查服务端日志或上报。")),
    # Ends without anything usable and without a job id.
    "clean-end-without-events": Case(sse(b": keep-alive\n\n"), "",
                                     envelope_outcome("query_failed", ENDED)),
    "clean-end-after-done-and-ping": Case(sse(sse_event("ping", b""), DONE), "",
                                          envelope_outcome("query_failed", ENDED)),
    "cut-off-mid-body": Case(sse(progress("A"), Pause(0.1), Close()), "[velmar] A.\n",
                             envelope_outcome("query_failed", ENDED)),
    # Recovery through the job record.
    "job-completed": Case(J_E1_DONE, J_E1_LINES, result_outcome(J, arr(E1, E2, E3), ST),
                          job("completed", arr(E1, E2, E3), stats=ST), JOB_J),
    "bad-result-then-job-completed": Case(
        sse(accepted(J), sse_event("result", b'{"evidences":[1,')), f"[velmar] job_id: {J}\n",
        result_outcome(J, arr(E2), ST), job("completed", arr(E2), stats=ST), JOB_J),
    "job-aborted-without-evidences-uses-fragments": Case(
        J_E1_DONE, J_E1_LINES, terminal("aborted", J, "operator stop", arr(E1)),
        job("aborted", b"[]", message="operator\tstop"), JOB_J),
    "job-error-with-own-evidences": Case(
        J_E1_DONE, J_E1_LINES, terminal("error", J, "LLM quota", arr(E2, E3)),
        job("error", arr(E2, E3), message="LLM quota"), JOB_J),
    "job-aborted-nothing-collected": Case(
        sse(accepted(J)), f"[velmar] job_id: {J}\n", terminal("aborted", J, "", b"[]"),
        job("aborted"), JOB_J),
    "job-running-uses-fragments": Case(J_E1_DONE, J_E1_LINES, partial(J, arr(E1), RESUME),
                                       job("running", b"[]"), JOB_J),
    "job-running-with-own-evidences": Case(J_E1_DONE, J_E1_LINES, partial(J, arr(E2, E3), RESUME),
                                           job("running", arr(E2, E3)), JOB_J),
    "job-status-capitalised": Case(J_E1_DONE, J_E1_LINES, partial(J, arr(E3), RESUME),
                                   job("Completed", arr(E3), stats=ST), JOB_J),
    "job-request-hangs-beyond-dial-timeout": Case(
        J_E1_DONE, J_E1_LINES, partial(J, arr(E1), RESUME),
        Response(framing="raw", steps=[Hang()]), JOB_J, ("--dial-timeout", "1")),
    "job-404": Case(J_E1_DONE, J_E1_LINES, partial(J, arr(E1), RESUME),
                    json_reply({"error": "no such job"}, 404), JOB_J),
    "job-not-json": Case(J_E1_DONE, J_E1_LINES, partial(J, arr(E1), RESUME),
                         reply(200, b"<html>busy</html>", content_type="text/html"), JOB_J),
    "job-unreachable": Case(J_E1_DONE, J_E1_LINES, partial(J, arr(E1), RESUME),
                            Response(framing="raw", steps=[Reset()]), JOB_J),
    "job-array-body": Case(J_E1_DONE, J_E1_LINES, partial(J, arr(E1), RESUME), json_reply([]),
                           JOB_J),
    "no-fragments-and-no-job": Case(sse(accepted(J), DONE), f"[velmar] job_id: {J}\n",
                                    partial(J, b"[]", RESUME), json_reply({}, 404), JOB_J),
    "job-id-not-hex-still-recovered": Case(
        sse(accepted("job/7 x"), evidence(E1), DONE),
        "[velmar] job_id: job/7 x\n[velmar]   evidence: 1\n", partial("job/7 x", arr(E1), None),
        json_reply({"error": "gone"}, 404), "/tickers/AAPL/query/jobs/job%2F7%20x"),
    "idle-abort-after-accepted-job-running": Case(
        sse(accepted(J), evidence(E1), Hang()), J_E1_LINES + WATCHDOG,
        partial(J, arr(E1), RESUME), job("running", b"[]"), JOB_J, IDLE),
    "idle-abort-after-accepted-job-completed": Case(
        sse(accepted(J), Hang()), f"[velmar] job_id: {J}\n" + WATCHDOG,
        result_outcome(J, arr(E1), ST), job("completed", arr(E1), stats=ST), JOB_J, IDLE),
}


def run_case(request, sandbox, fake_service, case, json_mode):
    if case.stream == "refused":
        server = f"http://127.0.0.1:{refused_port()}"
    elif case.stream == "black-hole":
        server = request.getfixturevalue("black_hole").url
    else:
        server = fake_service.url
        fake_service.route("POST", STREAM, case.stream)
    fake_service.route("GET", JOBS, case.job or json_reply({"error": "unexpected"}, 418))
    args = ["query", "--server", server, "--ticker", " AAPL ", *case.flags, "how are margins?"]
    return sandbox.run((["--json"] if json_mode else []) + args)


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("name", list(CASES))
def test_outcome(request, sandbox, credentials, fake_service, name, json_mode):
    case = CASES[name]
    r = run_case(request, sandbox, fake_service, case, json_mode)
    err = case.start() + case.progress.encode()
    o = case.outcome
    if json_mode:
        assert_run(r, o.code, out=o.json_out, err=err)
    else:
        assert_run(r, o.code, out=o.human_out, err=then(err, o.human_err))
    assert_no_token(r)
    fetches = [q for q in fake_service.requests if q.method == "GET"]
    assert [q.target for q in fetches] == ([case.fetched] if case.fetched else [])
    for q in fetches:
        assert q.header("Accept") == "application/json"
        assert q.header("Authorization") == "Bearer " + credentials


# Fragments with odd spacing, escapes and number forms that must survive untouched.
ODD = [b'{ "id" : 1 ,\t"title" : "caf\\u00e9 <b>&amp;"  , "score": 1.50, "n": -0.0 }',
       b'{"id":2,"quote":"line\\nnext \\"q\\" \\/ \xe6\xaf\x9b","lineRange":[3 , 9]}',
       b'[ 1 ,2.0e+1 , "x  y" ,null,true ]']
ODD_ARRAY = b"[" + b",".join(ODD) + b"]"
ODD_ARRAY_SHOWN = ODD_ARRAY.replace(b"\t", b" ")
ODD_INDENTED = b"""[
    {
      "id": 1,
      "title": "caf\\u00e9 \\u003cb\\u003e\\u0026amp;",
      "score": 1.50,
      "n": -0.0
    },
    {
      "id": 2,
      "quote": "line\\nnext \\"q\\" \\/ \xe6\xaf\x9b",
      "lineRange": [
        3,
        9
      ]
    },
    [
      1,
      2.0e+1,
      "x  y",
      null,
      true
    ]
  ]"""


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_partial_evidences_keep_the_fragments_bytes(sandbox, credentials, fake_service, json_mode):
    fake_service.route("POST", STREAM, sse(accepted(J), *(sse_event("evidence", f) for f in ODD),
                                           DONE))
    fake_service.route("GET", JOBS, json_reply({"error": "gone"}, 404))
    r = sandbox.run((["--json"] if json_mode else [])
                    + ["query", "--server", fake_service.url, "--ticker", "AAPL", "q"])
    lines = "".join(f"[velmar]   evidence: {i}\n" for i in (1, 2, 3))
    err = stream_start() + f"[velmar] job_id: {J}\n{lines}".encode()
    if json_mode:
        want = ('{\n  "command": "query",\n  "error": "stream_disconnected",\n  "evidences": '
                .encode() + ODD_INDENTED + f',\n  "instruction": "{PARTIAL}",\n  "job_id": "{J}",\n'
                f'  "partial": 3,\n  "recoverable": true,\n  "resume_command": "{RESUME}",\n'
                '  "stats": {}\n}\n'.encode())
        assert_run(r, 1, out=want, err=err)
    else:
        # The list is not one of evidence records, so it is shown as the bytes assembled,
        # cleaned like all service text: the tab between two members becomes a blank.
        assert_run(r, 1, out=ODD_ARRAY_SHOWN + b"\n", err=err + partial_lines(J, 3, RESUME))


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_result_event_fragments_are_copied_unescaped(sandbox, credentials, fake_service,
                                                     json_mode):
    stats = b'{"ratio" : 1e3, "note":"a<b>&\\u00e9"}'
    fake_service.route("POST", STREAM, sse(sse_event(
        "result", b'{"stats":' + stats + b', "evidences":' + ODD_ARRAY + b"}")))
    r = sandbox.run((["--json"] if json_mode else [])
                    + ["query", "--server", fake_service.url, "--ticker", "AAPL", "q"])
    if json_mode:
        # Unlike the partial output, the result document copies the fragments as they came.
        want = (b'{\n  "job_id": "",\n  "evidences": '
                + ODD_INDENTED.replace(b"\\u003cb\\u003e\\u0026", b"<b>&")
                + b',\n  "stats": {\n    "ratio": 1e3,\n    "note": "a<b>&\\u00e9"\n  }\n}\n')
        assert_run(r, 0, out=want, err=stream_start())
    else:
        # Stats without counters show nothing; the evidences are shown as cleaned text.
        assert_run(r, 0, out=ODD_ARRAY_SHOWN + b"\n", err=stream_start())


def test_five_megabyte_data_lines(sandbox, credentials, fake_service):
    big = dict(E1, quote="长" * 1_700_000)  # about 5 MB of UTF-8 on one data line
    fake_service.route("POST", STREAM, sse(accepted(J), evidence(big),
                                           result_event(arr(big), ST), framing="close"))
    r = sandbox.run(["--json", "query", "--server", fake_service.url, "--ticker", "AAPL", "q"],
                    timeout=30)
    assert_run(r, 0, out=r.out, err=stream_start() + J_E1_LINES.encode())
    doc = json.loads(r.out)
    assert doc == {"job_id": J, "evidences": [big], "stats": ST}


def test_hundred_thousand_evidence_events(sandbox, credentials, fake_service):
    n = 100_000
    events = b"".join(sse_event("evidence", b'{"id":%d}' % i) for i in range(1, n + 1))
    fake_service.route("POST", STREAM, sse(
        accepted(J), events, error_event(message="stopped", partial=n, aborted=True)))
    r = sandbox.run(["--json", "query", "--server", fake_service.url, "--ticker", "AAPL", "q"],
                    timeout=30)
    lines = "".join(f"[velmar]   evidence: {i}\n" for i in range(1, n + 1))
    err = (f"[velmar] job_id: {J}\n{lines}"
           f"[velmar] error after {n} partial evidences: stopped\n").encode()
    want = stream_error("stopped", b"[" + b",".join(b'{"id":%d}' % i for i in range(1, n + 1))
                        + b"]", n, J, aborted=True, resume=RESUME)
    assert_run(r, 1, out=want.json_out, err=stream_start() + err)
