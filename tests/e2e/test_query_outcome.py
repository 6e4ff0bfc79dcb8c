"""How a query ends: every way the stream can finish (result, error event,
non-200 reply, broken or silent connection) and the job recovery that follows a
broken stream, each compared byte for byte in readable and JSON form."""

import json
import re
from dataclasses import dataclass

import pytest

from fake_service import (Close, Hang, Pause, Reset, Response, json_reply, refused_port, reply,
                          sse, sse_event)
from texts import (JSON_TEXT, TERMINAL_INSTRUCTION, assert_no_token, assert_run, between,
                   stream_start, then)

J = "0123456789abcdef0123456789abcdef"
RESUME = f"velmar result --ticker AAPL {J}"
STREAM = "/tickers/AAPL/query/stream"
JOBS = re.compile(r"/tickers/AAPL/query/jobs/.+")
WATCHDOG = "\n[velmar] idle timeout after 1s of no events — aborting\n"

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


def failed(code, json_line, human_line):
    """An outcome of one line: the envelope on stdout, or the readable line on stderr."""
    return Outcome(code, json_line.encode(), b"", human_line.encode())


def around(code, json_head, json_tail, human_head, human_tail):
    """An outcome whose lines hold a library's message between the texts given."""
    return Outcome(code, between(json_head.encode(), json_tail.encode(), JSON_TEXT), b"",
                   between(human_head.encode(), human_tail.encode()))


def status_reply(status, body):
    return Response(status, [("Content-Type", "application/json")], [body])


# --- Expected outputs, stated byte for byte. ---
# The items inside the indented documents. A result document copies the
# fragments as the service sent them; every other document escapes <, > and &.
E1_DOC = r"""    {
      "id": 1,
      "quote": "服务毛利率 73.9%。\n同比提升。",
      "docId": "d1",
      "title": "Apple 10-K 摘要",
      "canonicalUrl": "https://corpus.example/d1?a=1&b=2",
      "lineRange": [
        412,
        415
      ],
      "observedAt": "2024-11-01",
      "evidenceTier": "L1",
      "context": "MD&A <毛利率>"
    }"""
E1_DOC_ESCAPED = r"""    {
      "id": 1,
      "quote": "服务毛利率 73.9%。\n同比提升。",
      "docId": "d1",
      "title": "Apple 10-K 摘要",
      "canonicalUrl": "https://corpus.example/d1?a=1\u0026b=2",
      "lineRange": [
        412,
        415
      ],
      "observedAt": "2024-11-01",
      "evidenceTier": "L1",
      "context": "MD\u0026A \u003c毛利率\u003e"
    }"""
E2_DOC = r"""    {
      "id": 0,
      "quote": "  Services margin 74.0%.  ",
      "docId": "d2",
      "title": "Q3 call",
      "lineRange": [
        88
      ],
      "observedAt": null,
      "evidenceTier": "L2",
      "context": ""
    }"""
E3_DOC = r"""    {
      "id": 9,
      "quote": "",
      "title": "卖方研报",
      "lineRange": [],
      "evidenceTier": "L3"
    }"""
ST_DOC = r"""{
    "toolCalls": 3,
    "llmCalls": 2,
    "elapsedMs": 4100,
    "searchTools": [
      "bm25",
      "vector"
    ],
    "embeddingUnavailable": true
  }"""

# The readable lists: an item without an id is numbered by its position.
E1_LIST = """[1] Apple 10-K 摘要 — L1 / 2024-11-01 L412-415
    https://corpus.example/d1?a=1&b=2
    MD&A <毛利率>
    > 服务毛利率 73.9%。
    > 同比提升。

"""
E3_LIST = "[9] 卖方研报 — L3 / unknown\n\n"
LIST_E1 = "证据 1 条：\n\n" + E1_LIST
LIST_E3 = "证据 1 条：\n\n" + E3_LIST
LIST_E1_E2 = "证据 2 条：\n\n" + E1_LIST + "[2] Q3 call — L2 / unknown L88\n    > Services margin 74.0%.\n\n"
LIST_E1_E2_E3 = ("证据 3 条：\n\n" + E1_LIST
                 + "[2] Q3 call — L2 / unknown L88\n    > Services margin 74.0%.\n\n" + E3_LIST)
LIST_E2 = "证据 1 条：\n\n[1] Q3 call — L2 / unknown L88\n    > Services margin 74.0%.\n\n"
LIST_E2_E3 = ("证据 2 条：\n\n[1] Q3 call — L2 / unknown L88\n    > Services margin 74.0%.\n\n"
              + E3_LIST)
NO_EVIDENCE = "（无证据）\n"
ST_LINE = ("---\n统计：工具调用 3 · LLM 轮 2 · 耗时 4100ms · 检索工具 [bm25,vector]"
           " · embedding 后端退化为 BM25 单腿\n")


# Result documents and their readable form.
RESULT_J_E1 = Outcome(0, (
    f'{{\n  "job_id": "{J}",\n  "evidences": [\n' + E1_DOC + '\n  ],\n  "stats": ' + ST_DOC
    + "\n}\n").encode(), (LIST_E1 + ST_LINE).encode(), b"")
RESULT_J_E2 = Outcome(0, (
    f'{{\n  "job_id": "{J}",\n  "evidences": [\n' + E2_DOC + '\n  ],\n  "stats": ' + ST_DOC
    + "\n}\n").encode(), (LIST_E2 + ST_LINE).encode(), b"")
RESULT_J_E1_E2 = Outcome(0, (
    f'{{\n  "job_id": "{J}",\n  "evidences": [\n' + E1_DOC + ",\n" + E2_DOC
    + '\n  ],\n  "stats": ' + ST_DOC + "\n}\n").encode(), (LIST_E1_E2 + ST_LINE).encode(), b"")
RESULT_J_E1_E2_E3 = Outcome(0, (
    f'{{\n  "job_id": "{J}",\n  "evidences": [\n' + E1_DOC + ",\n" + E2_DOC + ",\n" + E3_DOC
    + '\n  ],\n  "stats": ' + ST_DOC + "\n}\n").encode(), (LIST_E1_E2_E3 + ST_LINE).encode(), b"")
RESULT_NO_ID_E3 = Outcome(0, (
    '{\n  "job_id": "",\n  "evidences": [\n' + E3_DOC + '\n  ],\n  "stats": ' + ST_DOC
    + "\n}\n").encode(), (LIST_E3 + ST_LINE).encode(), b"")

# Error events of the stream.
STREAM_ERROR_ABORTED = Outcome(1, (
    '{\n  "command": "query",\n  "error": "aborted",\n'
    '  "evidences": [\n' + E1_DOC_ESCAPED + ",\n" + E2_DOC + "\n  ],\n"
    f'  "instruction": "{STREAM_ERROR}",\n  "job_id": "{J}",\n'
    '  "message": "任务被中止 \\u003cstop\\u003e",\n'
    f'  "partial": 2,\n  "recoverable": true,\n  "resume_command": "{RESUME}"\n}}\n').encode(),
    LIST_E1_E2.encode(),
    ("[velmar] query 失败：任务被中止 <stop>\n[velmar] 已采集 2 条部分证据：\n"
     f"[velmar] job_id: {J}（重取：{RESUME}）\n").encode())
STREAM_ERROR_NO_JOB = Outcome(1, (
    '{\n  "command": "query",\n  "error": "query_failed",\n  "evidences": [],\n'
    f'  "instruction": "{STREAM_ERROR}",\n  "message": "模型调用失败",\n  "partial": 0,\n'
    '  "recoverable": false,\n  "resume_command": null\n}\n').encode(),
    b"", "[velmar] query 失败：模型调用失败\n".encode())
STREAM_ERROR_OTHER_ID = Outcome(1, (
    '{\n  "command": "query",\n  "error": "query_failed",\n'
    '  "evidences": [\n' + E3_DOC + "\n  ],\n"
    f'  "instruction": "{STREAM_ERROR}",\n  "job_id": "job-7",\n  "message": "boom",\n'
    '  "partial": 1,\n  "recoverable": false,\n  "resume_command": null\n}\n').encode(),
    LIST_E3.encode(),
    "[velmar] query 失败：boom\n[velmar] 已采集 1 条部分证据：\n[velmar] job_id: job-7\n".encode())
STREAM_ERROR_LAST = Outcome(1, (
    '{\n  "command": "query",\n  "error": "query_failed",\n  "evidences": [],\n'
    f'  "instruction": "{STREAM_ERROR}",\n  "job_id": "{J}",\n  "message": "b",\n'
    f'  "partial": 0,\n  "recoverable": false,\n  "resume_command": "{RESUME}"\n}}\n').encode(),
    b"", f"[velmar] query 失败：b\n[velmar] job_id: {J}（重取：{RESUME}）\n".encode())

# Partial results after a broken stream.
PARTIAL_HEAD = '{\n  "command": "query",\n  "error": "stream_disconnected",\n  "evidences": '
PARTIAL_J = f'  "instruction": "{PARTIAL}",\n  "job_id": "{J}",\n'
PARTIAL_TAIL = f'  "recoverable": true,\n  "resume_command": "{RESUME}",\n  "stats": {{}}\n}}\n'
RESUME_LINES = (f"[velmar] 勿重跑原查询；用以下命令续取：\n[velmar]   {RESUME}\n"
                f"[velmar] 加 --wait 则等到 job 结束再取：\n[velmar]   {RESUME} --wait\n")
PARTIAL_E1 = Outcome(1, (
    PARTIAL_HEAD + "[\n" + E1_DOC_ESCAPED + "\n  ],\n" + PARTIAL_J + '  "partial": 1,\n'
    + PARTIAL_TAIL).encode(), LIST_E1.encode(),
    (f"\n[velmar] 流在返回完整结果前中断，已恢复 1 条部分证据。\n[velmar] job_id: {J}\n"
     + RESUME_LINES).encode())
PARTIAL_E3 = Outcome(1, (
    PARTIAL_HEAD + "[\n" + E3_DOC + "\n  ],\n" + PARTIAL_J + '  "partial": 1,\n'
    + PARTIAL_TAIL).encode(), LIST_E3.encode(),
    (f"\n[velmar] 流在返回完整结果前中断，已恢复 1 条部分证据。\n[velmar] job_id: {J}\n"
     + RESUME_LINES).encode())
PARTIAL_E2_E3 = Outcome(1, (
    PARTIAL_HEAD + "[\n" + E2_DOC + ",\n" + E3_DOC + "\n  ],\n" + PARTIAL_J + '  "partial": 2,\n'
    + PARTIAL_TAIL).encode(), LIST_E2_E3.encode(),
    (f"\n[velmar] 流在返回完整结果前中断，已恢复 2 条部分证据。\n[velmar] job_id: {J}\n"
     + RESUME_LINES).encode())
PARTIAL_NOTHING = Outcome(1, (
    PARTIAL_HEAD + "[],\n" + PARTIAL_J + '  "partial": 0,\n' + PARTIAL_TAIL).encode(),
    NO_EVIDENCE.encode(),
    (f"\n[velmar] 流在返回完整结果前中断，已恢复 0 条部分证据。\n[velmar] job_id: {J}\n"
     + RESUME_LINES).encode())
# A job id that is not 32 hex digits gets no resume command.
PARTIAL_E1_OTHER_ID = Outcome(1, (
    PARTIAL_HEAD + "[\n" + E1_DOC_ESCAPED + "\n  ],\n"
    f'  "instruction": "{PARTIAL}",\n  "job_id": "job/7 x",\n  "partial": 1,\n'
    '  "recoverable": true,\n  "resume_command": null,\n  "stats": {}\n}\n').encode(),
    LIST_E1.encode(),
    "\n[velmar] 流在返回完整结果前中断，已恢复 1 条部分证据。\n[velmar] job_id: job/7 x\n".encode())

# Jobs that ended aborted or in error.
TERMINAL_HEAD = '{\n  "command": "query",\n  "error": "result_unavailable",\n  "evidences": '
TERMINAL_J = f'  "instruction": "{TERMINAL_INSTRUCTION}",\n  "job_id": "{J}",\n'
TERMINAL_ABORTED_E1 = Outcome(1, (
    TERMINAL_HEAD + "[\n" + E1_DOC_ESCAPED + "\n  ],\n" + TERMINAL_J
    + '  "message": "operator stop",\n  "recoverable": false,\n  "resume_command": null,\n'
    '  "status": "aborted"\n}\n').encode(), LIST_E1.encode(),
    f"[velmar] job {J} 终态：aborted（operator stop）\n".encode())
TERMINAL_ERROR_E2_E3 = Outcome(1, (
    TERMINAL_HEAD + "[\n" + E2_DOC + ",\n" + E3_DOC + "\n  ],\n" + TERMINAL_J
    + '  "message": "LLM quota",\n  "recoverable": false,\n  "resume_command": null,\n'
    '  "status": "error"\n}\n').encode(), LIST_E2_E3.encode(),
    f"[velmar] job {J} 终态：error（LLM quota）\n".encode())
TERMINAL_ABORTED_NOTHING = Outcome(1, (
    TERMINAL_HEAD + "[],\n" + TERMINAL_J
    + '  "message": "",\n  "recoverable": false,\n  "resume_command": null,\n'
    '  "status": "aborted"\n}\n').encode(), NO_EVIDENCE.encode(),
    f"[velmar] job {J} 终态：aborted（）\n".encode())


@dataclass
class Case:
    stream: object  # a Response, or "refused" / "black-hole" / "tls-black-hole" for the endpoint
    progress: str  # stderr between the start line and the outcome, in both forms
    outcome: Outcome
    job: Response = None  # reply to the job request
    fetched: str = None  # request target of the job fetch; None: no fetch may happen
    flags: tuple = ()

    def start(self):
        idle = 1 if "--idle-timeout" in self.flags else 60
        return stream_start(1 if "--dial-timeout" in self.flags else 30, idle)


def job(status, evidences=None, **extra):
    body = {"job_id": J, "status": status, "message": extra.pop("message", "")}
    if evidences is not None:
        body["evidences"] = json.loads(evidences)
    return json_reply({**body, **extra})


IDLE = ("--idle-timeout", "1")
JOB_J = f"/tickers/AAPL/query/jobs/{J}"
# The stream that the recovery rows break: job id J, one fragment, then a clean end.
J_E1_DONE = sse(accepted(J), evidence(E1), DONE)
J_E1_LINES = f"[velmar] job_id: {J}\n[velmar]   evidence: 1\n"
OTHER_JOB = ("取回 job 时服务端返回了另一个 job 的记录（\\\"" + "f" * 32 + "\\\"），未予采用；"
             "已附本次流中收到的部分证据。勿重跑原查询；稍后用 resume_command 再取该 job，"
             "仍不对请查服务端日志或上报。")
OTHER_JOB_E1 = Outcome(1, (
    '{\n  "command": "query",\n  "error": "server_error",\n  "evidences": [\n' + E1_DOC_ESCAPED
    + f'\n  ],\n  "instruction": "{OTHER_JOB}",\n  "job_id": "{J}",\n  "partial": 1,\n'
    f'  "recoverable": false,\n  "resume_command": "{RESUME}",\n  "stats": {{}}\n}}\n').encode(),
    LIST_E1.encode(),
    ("\n[velmar] 取回 job 时服务端返回了另一个 job 的记录，未予采用；已恢复 1 条部分证据。\n"
     f"[velmar] job_id: {J}\n" + RESUME_LINES).encode())

# Outcomes stated in one envelope line, or one readable line after the progress.
ENDED = failed(
    1, '{"command":"query","error":"query_failed","recoverable":false,"resume_command":null,'
       '"instruction":"服务端流已结束但未返回结果（无 result/error/job_id 事件）——请重试或联系运维。"}\n',
    "[velmar] query 服务端流已结束但未返回结果（无 result/error/job_id 事件）——请重试或联系运维。\n")
REQUEST_FAILED = around(
    2, '{"command":"query","error":"network","recoverable":true,"resume_command":null,'
       '"instruction":"连不上服务端或请求超时：request failed: ',
    ' 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}\n',
    "[velmar] query 连不上服务端或请求超时：request failed: ",
    " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。\n")
READ_STREAM_FAILED = around(
    2, '{"command":"query","error":"network","recoverable":true,"resume_command":null,'
       '"instruction":"连不上服务端或请求超时：read stream: ',
    ' 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}\n',
    "[velmar] query 连不上服务端或请求超时：read stream: ",
    " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。\n")
IDLE_BEFORE_HEADERS = failed(
    2, '{"command":"query","error":"network","recoverable":true,"resume_command":null,'
       '"instruction":"连不上服务端或请求超时：request failed: context canceled'
       ' 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}\n',
    "[velmar] query 连不上服务端或请求超时：request failed: context canceled"
    " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。\n")
IDLE_AFTER_PROGRESS = failed(
    1, '{"command":"query","error":"query_failed","recoverable":false,"resume_command":null,'
       '"instruction":"服务端流在返回可用结果前以异常事件终止：context canceled'
       ' 原样重跑大概率复现；请检查查询或联系运维。"}\n',
    "[velmar] query 服务端流在返回可用结果前以异常事件终止：context canceled"
    " 原样重跑大概率复现；请检查查询或联系运维。\n")
STREAM_BROKEN_AFTER_PROGRESS = around(
    1, '{"command":"query","error":"query_failed","recoverable":false,"resume_command":null,'
       '"instruction":"服务端流在返回可用结果前以异常事件终止：read stream: ',
    ' 原样重跑大概率复现；请检查查询或联系运维。"}\n',
    "[velmar] query 服务端流在返回可用结果前以异常事件终止：read stream: ",
    " 原样重跑大概率复现；请检查查询或联系运维。\n")
RESULT_UNPARSABLE = around(
    1, '{"command":"query","error":"query_failed","recoverable":false,"resume_command":null,'
       '"instruction":"服务端流在返回可用结果前以异常事件终止：parse result event: ',
    ' 原样重跑大概率复现；请检查查询或联系运维。"}\n',
    "[velmar] query 服务端流在返回可用结果前以异常事件终止：parse result event: ",
    " 原样重跑大概率复现；请检查查询或联系运维。\n")

S401 = status_reply(401, b'{"error":"token expired"}')
O401 = failed(
    1, '{"command":"query","error":"unauthorized","recoverable":false,"resume_command":null,'
       '"instruction":"凭据未被服务端接受（401）：token expired 用 braxlund 刷新共享凭据后重试。"}\n',
    "[velmar] query 凭据未被服务端接受（401）：token expired 用 braxlund 刷新共享凭据后重试。\n")
S404 = status_reply(404, b'{"error":"unknown ticker"}')
O404 = failed(
    1, '{"command":"query","error":"server_error","recoverable":false,"resume_command":null,'
       '"instruction":"服务端内部错误 [HTTP 404]：unknown ticker 重试大概率复现；查服务端日志或上报。"}\n',
    "[velmar] query 服务端内部错误 [HTTP 404]：unknown ticker 重试大概率复现；查服务端日志或上报。\n")
S500 = Response(500, [("Content-Type", "application/json")],
                [json.dumps({"error": "db down\r\n\tretry <later>"}).encode()])
# One envelope stated whole: the cleaned detail, with <, > escaped in JSON only.
O500 = Outcome(
    1, ('{"command":"query","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端内部错误 [HTTP 500]：db down   retry \\u003clater\\u003e'
        ' 重试大概率复现；查服务端日志或上报。"}\n').encode(), b"",
    "[velmar] query 服务端内部错误 [HTTP 500]：db down   retry <later> 重试大概率复现；查服务端日志或上报。\n"
    .encode())
S500H = status_reply(500, b"<html>\n<b>oops</b></html>")
O500H = failed(
    1, '{"command":"query","error":"server_error","recoverable":false,"resume_command":null,'
       '"instruction":"服务端内部错误 [HTTP 500]：\\u003chtml\\u003e \\u003cb\\u003eoops'
       '\\u003c/b\\u003e\\u003c/html\\u003e 重试大概率复现；查服务端日志或上报。"}\n',
    "[velmar] query 服务端内部错误 [HTTP 500]：<html> <b>oops</b></html> 重试大概率复现；"
    "查服务端日志或上报。\n")

CASES = {
    # A result wins over whatever follows it.
    "result-then-connection-reset": Case(
        sse(accepted(J), evidence(E1), result_event(arr(E1, E2), ST), Pause(0.3), Reset()),
        J_E1_LINES, RESULT_J_E1_E2),
    "result-with-null-fragments": Case(
        sse(sse_event("result", b'{"evidences":null,"stats":null}')), "",
        Outcome(0, b'{\n  "job_id": "",\n  "evidences": null,\n  "stats": null\n}\n',
                "（无证据）\n".encode(), b"")),
    "result-then-error-event": Case(
        sse(result_event(arr(E3), ST), error_event(message="late", partial=2, aborted=True)),
        "[velmar] error after 2 partial evidences: late\n", RESULT_NO_ID_E3),
    # An error event with a message is reported without recovery.
    "error-aborted-with-job-id": Case(
        sse(accepted(J), progress("检索"), evidence(E1), evidence(E2),
            error_event(message="任务被中止\n<stop>", partial=7, aborted=True), DONE),
        f"[velmar] job_id: {J}\n[velmar] 检索.\n[velmar]   evidence: 1\n[velmar]   evidence: 2\n"
        "[velmar] error after 7 partial evidences: 任务被中止 <stop>\n",
        STREAM_ERROR_ABORTED),
    "error-without-job-id": Case(
        sse(error_event(message="模型调用失败", partial=0)),
        "[velmar] error after 0 partial evidences: 模型调用失败\n",
        STREAM_ERROR_NO_JOB),
    "error-with-job-id-not-hex": Case(
        sse(accepted("job-7"), evidence(E3), error_event(message="boom", partial=1, aborted=False)),
        "[velmar] job_id: job-7\n[velmar]   evidence: 1\n"
        "[velmar] error after 1 partial evidences: boom\n",
        STREAM_ERROR_OTHER_ID),
    "last-error-event-decides": Case(
        sse(accepted(J), error_event(message="a", partial=1, aborted=True),
            error_event(message="b", partial=2)),
        f"[velmar] job_id: {J}\n[velmar] error after 1 partial evidences: a\n"
        "[velmar] error after 2 partial evidences: b\n",
        STREAM_ERROR_LAST),
    "error-with-empty-message-is-not-a-stream-error": Case(
        sse(error_event(message="", partial=3)),
        "[velmar] error after 3 partial evidences: \n", ENDED),
    # Failures before any event.
    "reset-before-reply": Case(Response(framing="raw", steps=[Reset()]), "", REQUEST_FAILED),
    "reset-after-headers": Case(sse(Pause(0.3), Reset()), "", READ_STREAM_FAILED),
    "refused": Case("refused", "", REQUEST_FAILED),
    "headers-never-come-within-dial-timeout": Case(
        "black-hole", "", REQUEST_FAILED, flags=("--dial-timeout", "1")),
    # The TLS hello is never answered: the dial limit ends the handshake, well
    # within the 10 s that the run is given.
    "tls-hello-never-answered-within-dial-timeout": Case(
        "tls-black-hole", "", REQUEST_FAILED, flags=("--dial-timeout", "1")),
    "idle-abort-before-headers": Case("black-hole", WATCHDOG, IDLE_BEFORE_HEADERS, flags=IDLE),
    "idle-abort-after-progress": Case(
        sse(progress("规划"), Hang()), "[velmar] 规划." + WATCHDOG + "\n", IDLE_AFTER_PROGRESS,
        flags=IDLE),
    "reset-after-progress": Case(sse(progress("A"), Pause(0.3), Reset()), "[velmar] A.\n",
                                 STREAM_BROKEN_AFTER_PROGRESS),
    "result-that-does-not-parse": Case(sse(sse_event("result", b"{broken")), "",
                                       RESULT_UNPARSABLE),
    # Non-200 replies to the stream request.
    "401": Case(S401, "", O401),
    "404": Case(S404, "", O404),
    "500-json-error": Case(S500, "", O500),
    "500-html": Case(S500H, "", O500H),
    "201-empty-body": Case(reply(201, b""), "", failed(
        1, '{"command":"query","error":"server_error","recoverable":false,"resume_command":null,'
           '"instruction":"服务端内部错误 [HTTP 201]： 重试大概率复现；查服务端日志或上报。"}\n',
        "[velmar] query 服务端内部错误 [HTTP 201]： 重试大概率复现；查服务端日志或上报。\n")),
    # Ends without anything usable and without a job id.
    "clean-end-without-events": Case(sse(b": keep-alive\n\n"), "", ENDED),
    "clean-end-after-done-and-ping": Case(sse(sse_event("ping", b""), DONE), "", ENDED),
    "cut-off-mid-body": Case(sse(progress("A"), Pause(0.1), Close()), "[velmar] A.\n", ENDED),
    # Recovery through the job record.
    "job-completed": Case(J_E1_DONE, J_E1_LINES, RESULT_J_E1_E2_E3,
                          job("completed", arr(E1, E2, E3), stats=ST), JOB_J),
    "bad-result-then-job-completed": Case(
        sse(accepted(J), sse_event("result", b'{"evidences":[1,')), f"[velmar] job_id: {J}\n",
        RESULT_J_E2, job("completed", arr(E2), stats=ST), JOB_J),
    "job-aborted-without-evidences-uses-fragments": Case(
        J_E1_DONE, J_E1_LINES, TERMINAL_ABORTED_E1,
        job("aborted", b"[]", message="operator\tstop"), JOB_J),
    "job-error-with-own-evidences": Case(
        J_E1_DONE, J_E1_LINES, TERMINAL_ERROR_E2_E3,
        job("error", arr(E2, E3), message="LLM quota"), JOB_J),
    "job-aborted-nothing-collected": Case(
        sse(accepted(J)), f"[velmar] job_id: {J}\n", TERMINAL_ABORTED_NOTHING,
        job("aborted"), JOB_J),
    "job-running-uses-fragments": Case(J_E1_DONE, J_E1_LINES, PARTIAL_E1,
                                       job("running", b"[]"), JOB_J),
    "job-running-with-own-evidences": Case(J_E1_DONE, J_E1_LINES, PARTIAL_E2_E3,
                                           job("running", arr(E2, E3)), JOB_J),
    "job-status-capitalised": Case(J_E1_DONE, J_E1_LINES, PARTIAL_E3,
                                   job("Completed", arr(E3), stats=ST), JOB_J),
    "job-request-hangs-beyond-dial-timeout": Case(
        J_E1_DONE, J_E1_LINES, PARTIAL_E1,
        Response(framing="raw", steps=[Hang()]), JOB_J, ("--dial-timeout", "1")),
    "job-404": Case(J_E1_DONE, J_E1_LINES, PARTIAL_E1,
                    json_reply({"error": "no such job"}, 404), JOB_J),
    "job-not-json": Case(J_E1_DONE, J_E1_LINES, PARTIAL_E1,
                         reply(200, b"<html>busy</html>", content_type="text/html"), JOB_J),
    "job-unreachable": Case(J_E1_DONE, J_E1_LINES, PARTIAL_E1,
                            Response(framing="raw", steps=[Reset()]), JOB_J),
    "job-array-body": Case(J_E1_DONE, J_E1_LINES, PARTIAL_E1, json_reply([]),
                           JOB_J),
    "no-fragments-and-no-job": Case(sse(accepted(J), DONE), f"[velmar] job_id: {J}\n",
                                    PARTIAL_NOTHING, json_reply({}, 404), JOB_J),
    "job-id-not-hex-still-recovered": Case(
        sse(accepted("job/7 x"), evidence(E1), DONE),
        "[velmar] job_id: job/7 x\n[velmar]   evidence: 1\n", PARTIAL_E1_OTHER_ID,
        json_reply({"error": "gone"}, 404), "/tickers/AAPL/query/jobs/job%2F7%20x"),
    "idle-abort-after-accepted-job-running": Case(
        sse(accepted(J), evidence(E1), Hang()), J_E1_LINES + WATCHDOG,
        PARTIAL_E1, job("running", b"[]"), JOB_J, IDLE),
    "idle-abort-after-accepted-job-completed": Case(
        sse(accepted(J), Hang()), f"[velmar] job_id: {J}\n" + WATCHDOG,
        RESULT_J_E1, job("completed", arr(E1), stats=ST), JOB_J, IDLE),
    # A record without a job id still counts as this job's.
    "job-record-without-id-completed": Case(
        J_E1_DONE, J_E1_LINES, RESULT_J_E1_E2_E3,
        json_reply({"status": "completed", "evidences": [E1, E2, E3], "stats": ST}), JOB_J),
    # Another job's record is no answer: the stream's own evidence is shown.
    "job-record-of-another-job": Case(
        J_E1_DONE, J_E1_LINES, OTHER_JOB_E1,
        job("completed", arr(E2), job_id="f" * 32), JOB_J),
    # An accepted id that a path would resolve elsewhere is no job id at all.
    "dot-dot-job-id": Case(
        sse(accepted(".."), evidence(E1), DONE), "[velmar]   evidence: 1\n", ENDED),
}


def run_case(request, sandbox, fake_service, case, json_mode):
    if case.stream == "refused":
        server = f"http://127.0.0.1:{refused_port()}"
    elif case.stream == "black-hole":
        server = request.getfixturevalue("black_hole").url
    elif case.stream == "tls-black-hole":
        hole = request.getfixturevalue("black_hole")
        server = f"https://{hole.host}:{hole.port}"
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
        assert_run(r, 1, out=ODD_ARRAY_SHOWN + b"\n", err=err + (
            f"\n[velmar] 流在返回完整结果前中断，已恢复 3 条部分证据。\n[velmar] job_id: {J}\n"
            + RESUME_LINES).encode())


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
    items = ",\n".join('    {\n      "id": %d\n    }' % i for i in range(1, n + 1))
    want = ('{\n  "command": "query",\n  "error": "aborted",\n  "evidences": [\n' + items
            + f'\n  ],\n  "instruction": "{STREAM_ERROR}",\n  "job_id": "{J}",\n'
            f'  "message": "stopped",\n  "partial": {n},\n  "recoverable": true,\n'
            f'  "resume_command": "{RESUME}"\n}}\n').encode()
    assert_run(r, 1, out=want, err=stream_start() + err)
