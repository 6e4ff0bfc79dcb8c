"""The result command: each job state and each failure of the job request in
readable and JSON form, the ticker check before anything is sent, and the
escaping of the job id in the request path."""

import re
from dataclasses import dataclass

import pytest

from fake_service import Close, Response, json_reply, refused_port, reply
from texts import JSON_TEXT, TOKEN, assert_no_token, assert_run, between, human

J = "fedcba9876543210fedcba9876543210"
JOBS = re.compile(r"/tickers/[^/]+/query/jobs/.+")

E1 = {"id": 4, "quote": "Q3 营收 943 亿美元。", "docId": "d4", "title": "Apple 8-K",
      "canonicalUrl": "https://corpus.example/8k?x=1&y=<2>", "lineRange": [10, 12],
      "observedAt": "2024-08-01", "evidenceTier": "L1", "context": "业绩 & 指引"}
E2 = {"id": 0, "quote": "第一行\n  第二行  ", "title": "研报", "lineRange": [5, 6, 7],
      "observedAt": "", "evidenceTier": "L3", "context": ""}
ST = {"toolCalls": 7, "llmCalls": 3, "elapsedMs": 61000, "searchTools": ["bm25"]}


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


# The rendered outputs, byte for byte. The result document copies the job's
# fragments as they came; the terminal-job object escapes <, > and & in them.
COMPLETED_E1_E2 = Outcome(0, r"""{
  "job_id": "fedcba9876543210fedcba9876543210",
  "evidences": [
    {
      "id": 4,
      "quote": "Q3 营收 943 亿美元。",
      "docId": "d4",
      "title": "Apple 8-K",
      "canonicalUrl": "https://corpus.example/8k?x=1&y=<2>",
      "lineRange": [
        10,
        12
      ],
      "observedAt": "2024-08-01",
      "evidenceTier": "L1",
      "context": "业绩 & 指引"
    },
    {
      "id": 0,
      "quote": "第一行\n  第二行  ",
      "title": "研报",
      "lineRange": [
        5,
        6,
        7
      ],
      "observedAt": "",
      "evidenceTier": "L3",
      "context": ""
    }
  ],
  "stats": {
    "toolCalls": 7,
    "llmCalls": 3,
    "elapsedMs": 61000,
    "searchTools": [
      "bm25"
    ]
  }
}
""".encode(), """证据 2 条：

[4] Apple 8-K — L1 / 2024-08-01 L10-12
    https://corpus.example/8k?x=1&y=<2>
    业绩 & 指引
    > Q3 营收 943 亿美元。

[2] 研报 — L3 / unknown L5-6
    > 第一行
    >   第二行

---
统计：工具调用 7 · LLM 轮 3 · 耗时 61000ms · 检索工具 [bm25]
""".encode(), b"")
ABORTED_E1 = Outcome(1, r"""{
  "command": "result",
  "error": "result_unavailable",
  "evidences": [
    {
      "id": 4,
      "quote": "Q3 营收 943 亿美元。",
      "docId": "d4",
      "title": "Apple 8-K",
      "canonicalUrl": "https://corpus.example/8k?x=1\u0026y=\u003c2\u003e",
      "lineRange": [
        10,
        12
      ],
      "observedAt": "2024-08-01",
      "evidenceTier": "L1",
      "context": "业绩 \u0026 指引"
    }
  ],
  "instruction": "该 job 已到达终态（aborted/error，非 completed）。已附已采集的部分证据；确需完整结果请重跑原查询。",
  "job_id": "fedcba9876543210fedcba9876543210",
  "message": "stopped by user",
  "recoverable": false,
  "resume_command": null,
  "status": "aborted"
}
""".encode(), """证据 1 条：

[4] Apple 8-K — L1 / 2024-08-01 L10-12
    https://corpus.example/8k?x=1&y=<2>
    业绩 & 指引
    > Q3 营收 943 亿美元。

""".encode(), "[velmar] job fedcba9876543210fedcba9876543210 终态：aborted（stopped by user）\n".encode())
ERROR_NOTHING = Outcome(1, r"""{
  "command": "result",
  "error": "result_unavailable",
  "evidences": [],
  "instruction": "该 job 已到达终态（aborted/error，非 completed）。已附已采集的部分证据；确需完整结果请重跑原查询。",
  "job_id": "fedcba9876543210fedcba9876543210",
  "message": "\u003cboom\u003e \u0026 co",
  "recoverable": false,
  "resume_command": null,
  "status": "error"
}
""".encode(), "（无证据）\n".encode(),
    "[velmar] job fedcba9876543210fedcba9876543210 终态：error（<boom> & co）\n".encode())


NOT_READY = failed(
    1, '{"command":"result","error":"result_not_ready","recoverable":true,"resume_command":null,'
       '"instruction":"结果尚未就绪（job 仍在运行）。勿重跑原查询；稍后用同一 result 命令再取。"}\n',
    "[velmar] result 结果尚未就绪（job 仍在运行）。勿重跑原查询；稍后用同一 result 命令再取。\n")
NOT_READY_RESUMABLE = failed(
    1, '{"command":"result","error":"result_not_ready","recoverable":true,'
       '"resume_command":"velmar result --ticker AAPL fedcba9876543210fedcba9876543210",'
       '"instruction":"结果尚未就绪（job 仍在运行）。勿重跑原查询；稍后用同一 result 命令再取。"}\n',
    "[velmar] result 结果尚未就绪（job 仍在运行）。勿重跑原查询；稍后用同一 result 命令再取。\n")
OTHER_JOB = failed(
    1, '{"command":"result","error":"server_error","recoverable":false,"resume_command":null,'
       '"instruction":"服务端返回的 job 记录属于另一个 job（\\"rec-1\\"），不是所请求的 job，'
       '不能当作其结果。重试大概率复现；查服务端日志或上报。"}\n',
    '[velmar] result 服务端返回的 job 记录属于另一个 job（"rec-1"），不是所请求的 job，'
    '不能当作其结果。重试大概率复现；查服务端日志或上报。\n')
UNKNOWN_EMPTY = failed(
    1, '{"command":"result","error":"result_unavailable","recoverable":false,'
       '"resume_command":null,"instruction":"job 状态未知（\\"\\"）：无可用完整结果。"}\n',
    '[velmar] result job 状态未知（""）：无可用完整结果。\n')


def network(inner_prefix):
    """A failed job request; the library's text follows inner_prefix."""
    return around(
        2, '{"command":"result","error":"network","recoverable":true,"resume_command":null,'
           '"instruction":"连不上服务端或请求超时：' + inner_prefix,
        ' 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}\n',
        "[velmar] result 连不上服务端或请求超时：" + inner_prefix,
        " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。\n")


# reply to the job request, job id on the command line, expected outcome.
CASES = {
    "completed-with-matching-record-id": (
        json_reply({"job_id": J, "status": "completed", "evidences": [E1, E2],
                    "stats": ST}), J, COMPLETED_E1_E2),
    # Another job's record is no answer about this one, whatever its status.
    "completed-record-of-another-job": (
        json_reply({"job_id": "rec-1", "status": "completed", "evidences": [E1, E2]}), J,
        OTHER_JOB),
    "completed-without-job-id": (
        json_reply({"status": "completed"}), J,
        Outcome(0, b'{\n  "job_id": "",\n  "evidences": [],\n  "stats": {}\n}\n',
                "（无证据）\n".encode(), b"")),
    "running-hex-id": (json_reply({"status": "running", "evidences": [E1]}), J,
                       NOT_READY_RESUMABLE),
    "running-other-id": (json_reply({"status": "running"}), "job-7", NOT_READY),
    "running-upper-case-hex-id": (json_reply({"status": "running"}), J.upper(), NOT_READY),
    "running-33-hex-digits": (json_reply({"status": "running"}), J + "0", NOT_READY),
    "aborted-with-matching-record-id": (
        json_reply({"job_id": J, "status": "aborted", "message": "stopped\nby\tuser\x1b",
                    "evidences": [E1]}), J, ABORTED_E1),
    "error-without-evidences": (json_reply({"status": "error", "message": "<boom> & co"}), J,
                                ERROR_NOTHING),
    "status-capitalised": (json_reply({"status": "Completed", "evidences": [E1]}), J, failed(
        1, '{"command":"result","error":"result_unavailable","recoverable":false,'
           '"resume_command":null,"instruction":"job 状态未知（\\"Completed\\"）：无可用完整结果。"}\n',
        '[velmar] result job 状态未知（"Completed"）：无可用完整结果。\n')),
    "status-empty": (json_reply({"status": ""}), J, UNKNOWN_EMPTY),
    "array-body": (json_reply([]), J, UNKNOWN_EMPTY),
    "status-wrong-type": (json_reply({"status": 5, "message": "m"}), J, UNKNOWN_EMPTY),
    # The status is quoted with its own escapes, which JSON then escapes once more.
    "status-quoted": (json_reply({"status": 'we"ird\\\t\né'}), J, failed(
        1, r'{"command":"result","error":"result_unavailable","recoverable":false,'
           r'"resume_command":null,"instruction":"job 状态未知（\"we\\\"ird\\\\\\t\\né\"）：'
           r'无可用完整结果。"}' '\n',
        r'[velmar] result job 状态未知（"we\"ird\\\t\né"）：无可用完整结果。' '\n')),
    "404": (json_reply({"error": "job gone"}, 404), J, failed(
        1, '{"command":"result","error":"not_found","recoverable":false,"resume_command":null,'
           '"instruction":"无此 query job（fedcba9876543210fedcba9876543210）：'
           'job_id 不存在或已过期被清扫。确需结果请重跑原查询。"}\n',
        "[velmar] result 无此 query job（fedcba9876543210fedcba9876543210）："
        "job_id 不存在或已过期被清扫。确需结果请重跑原查询。\n")),
    "400": (reply(400, b'{"error":"bad job id"}'), "x", failed(
        1, '{"command":"result","error":"bad_request","recoverable":false,"resume_command":null,'
           '"instruction":"请求参数不合法：bad job id 原样重跑无意义。"}\n',
        "[velmar] result 请求参数不合法：bad job id 原样重跑无意义。\n")),
    "401": (reply(401, b'{"error":"token expired"}'), J, failed(
        1, '{"command":"result","error":"unauthorized","recoverable":false,"resume_command":null,'
           '"instruction":"凭据未被服务端接受（401）：token expired 用 braxlund 刷新共享凭据后重试。"}\n',
        "[velmar] result 凭据未被服务端接受（401）：token expired 用 braxlund 刷新共享凭据后重试。\n")),
    "403": (reply(403, b'{"error":"no grant"}'), J, failed(
        1, '{"command":"result","error":"forbidden","recoverable":false,"resume_command":null,'
           '"instruction":"该账号未被授予 qx 访问权限：no grant'
           ' 联系管理员在共享身份池授予 \'qx\' 后重试。"}\n',
        "[velmar] result 该账号未被授予 qx 访问权限：no grant"
        " 联系管理员在共享身份池授予 'qx' 后重试。\n")),
    "500": (reply(500, b'{"error":"db\\r\\ndown"}'), J, failed(
        1, '{"command":"result","error":"server_error","recoverable":false,"resume_command":null,'
           '"instruction":"服务端内部错误 [HTTP 500]：db  down 重试大概率复现；查服务端日志或上报。"}\n',
        "[velmar] result 服务端内部错误 [HTTP 500]：db  down 重试大概率复现；查服务端日志或上报。\n")),
    "502-html": (reply(502, b"<html>\n</html>"), J, failed(
        1, '{"command":"result","error":"server_error","recoverable":false,"resume_command":null,'
           '"instruction":"服务端内部错误 [HTTP 502]：\\u003chtml\\u003e \\u003c/html\\u003e'
           ' 重试大概率复现；查服务端日志或上报。"}\n',
        "[velmar] result 服务端内部错误 [HTTP 502]：<html> </html> 重试大概率复现；查服务端日志或上报。\n")),
    "200-html": (reply(200, b"<html>ok</html>", content_type="text/html"), J,
                 network("decode response: ")),
    "200-cut-short": (Response(200, [("Content-Type", "application/json")],
                               [b'{"status":"comp', Close()], content_length=100), J,
                      network("read response: ")),
    "refused": (None, J, network("request failed: ")),
}


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("name", list(CASES))
def test_result(sandbox, credentials, fake_service, name, json_mode):
    answer, job_id, o = CASES[name]
    server = fake_service.url if answer else f"http://127.0.0.1:{refused_port()}"
    if answer:
        fake_service.route("GET", JOBS, answer)
    r = sandbox.run((["--json"] if json_mode else [])
                    + ["result", "--server", server, "--ticker", " AAPL ", job_id])
    if json_mode:
        assert_run(r, o.code, out=o.json_out)
    else:
        assert_run(r, o.code, out=o.human_out, err=o.human_err)
    assert_no_token(r)
    if answer:
        (req,) = fake_service.requests
        assert (req.method, req.path) == ("GET", f"/tickers/AAPL/query/jobs/{job_id}")
        assert req.header("Accept") == "application/json"
        assert req.header("Authorization") == "Bearer " + TOKEN


@pytest.mark.parametrize("job_id,segment", [
    ("a/b", "a%2Fb"),
    ("x y?z;w,v#", "x%20y%3Fz%3Bw%2Cv%23"),
    (" padded ", "%20padded%20"),
    ("a-._~$&+:=@b", "a-._~$&+:=@b"),
    ("é%", "%C3%A9%25"),
])
def test_job_id_is_one_escaped_path_segment(sandbox, credentials, fake_service, job_id, segment):
    fake_service.route("GET", JOBS, json_reply({"error": "gone"}, 404))
    r = sandbox.run(["result", "--server", fake_service.url, "--ticker", "AAPL", job_id])
    instruction = f"无此 query job（{job_id}）：job_id 不存在或已过期被清扫。确需结果请重跑原查询。"
    assert_run(r, 1, err=human("result", instruction))
    assert [q.target for q in fake_service.requests] == [f"/tickers/AAPL/query/jobs/{segment}"]


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("flags", [["--ticker", "BRK.B"], ["--ticker", "A-B"], ["--ticker", ""],
                                   ["--ticker", " "], []],
                         ids=["dot", "hyphen", "empty", "blank", "absent"])
def test_bad_ticker_is_rejected_before_credentials(sandbox, fake_service, flags, json_mode):
    r = sandbox.run((["--json"] if json_mode else [])
                    + ["result", "--server", fake_service.url, *flags, J])
    if json_mode:
        want = ('{"command":"result","error":"bad_request","recoverable":false,'
                '"resume_command":null,"instruction":"--ticker 不合法'
                '（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。"}\n')
        assert_run(r, 1, out=want.encode())
    else:
        want = "[velmar] result --ticker 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。\n"
        assert_run(r, 1, err=want.encode())
    assert fake_service.requests == []


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_missing_credentials(sandbox, fake_service, json_mode):
    r = sandbox.run((["--json"] if json_mode else [])
                    + ["result", "--server", fake_service.url, "--ticker", "AAPL", J])
    if json_mode:
        want = ('{"command":"result","error":"credentials_missing","recoverable":false,'
                '"resume_command":null,"instruction":"未找到共享凭据（%s）：'
                '请先运行 braxlund 登录获取凭据后重试。"}\n' % sandbox.credentials_path)
        assert_run(r, 1, out=want.encode())
    else:
        want = ("[velmar] result 未找到共享凭据（%s）："
                "请先运行 braxlund 登录获取凭据后重试。\n" % sandbox.credentials_path)
        assert_run(r, 1, err=want.encode())
    assert fake_service.requests == []
