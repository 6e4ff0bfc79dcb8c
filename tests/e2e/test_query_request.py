"""The query command's checks before anything is sent (ticker, time limits,
credentials, --asof/--range, in that order) and the request it sends: path,
headers and the exact body bytes."""

import pytest

from fake_service import sse, sse_event
from texts import TOKEN, assert_run, stream_start

STREAM = "/tickers/AAPL/query/stream"
# Each refusal as the envelope on stdout and as the readable line on stderr.
TICKER = (
    '{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
    '"instruction":"--ticker 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。"}\n',
    "[velmar] query --ticker 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。\n")
TIMEOUT = (
    '{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
    '"instruction":"--dial-timeout / --idle-timeout 必须为正整数秒。"}\n',
    "[velmar] query --dial-timeout / --idle-timeout 必须为正整数秒。\n")
BOTH = (
    '{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
    '"instruction":"--asof 与 --range 二选一，不能同时提供（歧义组合）。 修正参数后重试。"}\n',
    "[velmar] query --asof 与 --range 二选一，不能同时提供（歧义组合）。 修正参数后重试。\n")
SHAPE = (
    '{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
    '"instruction":"--range 形状应为 start..end（如 2026-01-01..2026-06-30）。 修正参数后重试。"}\n',
    "[velmar] query --range 形状应为 start..end（如 2026-01-01..2026-06-30）。 修正参数后重试。\n")

def too_long(flag):
    """The refusal of a time limit past one day."""
    return ('{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
            f'"instruction":"{flag} 不能超过 86400 秒（1 天）；修正后重试。"}}\n',
            f"[velmar] query {flag} 不能超过 86400 秒（1 天）；修正后重试。\n")


# %s: the credentials file of the sandbox, the one velmar looked for.
NO_CREDENTIALS = (
    '{"command":"query","error":"credentials_missing","recoverable":false,"resume_command":null,'
    '"instruction":"未找到共享凭据（%s）：'
    '请先运行 braxlund 登录获取凭据后重试。"}\n',
    "[velmar] query 未找到共享凭据（%s）："
    "请先运行 braxlund 登录获取凭据后重试。\n")
NO_EVIDENCE = "（无证据）\n".encode()


def query_args(server, flags, question="q", json_mode=False):
    return (["--json"] if json_mode else []) + ["query", "--server", server, *flags, question]


# flags, whether a credentials file exists, and the refusal.
REJECTED = {
    "ticker-with-dot": (["--ticker", "BRK.B"], False, TICKER),
    "ticker-with-hyphen": (["--ticker", "A-B"], False, TICKER),
    "ticker-empty": (["--ticker", ""], False, TICKER),
    "ticker-blanks-only": (["--ticker", "  "], False, TICKER),
    "ticker-absent": ([], False, TICKER),
    "ticker-non-ascii-letters": (["--ticker", "ÄPPL"], False, TICKER),
    "ticker-before-time-limits": (["--ticker", "BRK.B", "--dial-timeout", "0"], False, TICKER),
    "dial-timeout-0": (["--ticker", "AAPL", "--dial-timeout", "0"], False, TIMEOUT),
    "dial-timeout-negative": (["--ticker", "AAPL", "--dial-timeout=-5"], False, TIMEOUT),
    "idle-timeout-0": (["--ticker", "AAPL", "--idle-timeout", "0"], False, TIMEOUT),
    "idle-timeout-beyond-a-day": (["--ticker", "AAPL", "--idle-timeout", "86401"], False,
                                  too_long("--idle-timeout")),
    # Past the maximum, up to the largest 64-bit integer: refused before any arithmetic.
    "dial-timeout-one-day-and-a-second": (["--ticker", "AAPL", "--dial-timeout", "86401"], False,
                                          too_long("--dial-timeout")),
    "dial-timeout-1e10": (["--ticker", "AAPL", "--dial-timeout", "10000000000"], False,
                          too_long("--dial-timeout")),
    "idle-timeout-int64-max": (["--ticker", "AAPL", "--idle-timeout", str(2**63 - 1)], False,
                               too_long("--idle-timeout")),
    "dial-timeout-int64-max-before-idle": (
        ["--ticker", "AAPL", "--dial-timeout", str(2**63 - 1), "--idle-timeout", "0"], False,
        too_long("--dial-timeout")),
    "credentials-before-asof-and-range": (
        ["--ticker", "AAPL", "--asof", "2026-01-01", "--range", "a..b"], False, NO_CREDENTIALS),
    "credentials-before-range-shape": (
        ["--ticker", "AAPL", "--range", "bad"], False, NO_CREDENTIALS),
    "asof-and-range": (["--ticker", "AAPL", "--asof", "2026-01-01", "--range", "a..b"], True, BOTH),
    "asof-and-malformed-range": (["--ticker", "AAPL", "--asof", "x", "--range", "bad"], True, BOTH),
    "range-without-separator": (["--ticker", "AAPL", "--range", "2026-01-01"], True, SHAPE),
    "range-empty-start": (["--ticker", "AAPL", "--range", "..2026-06-30"], True, SHAPE),
    "range-empty-end": (["--ticker", "AAPL", "--range", "2026-01-01.."], True, SHAPE),
    "range-blank-parts": (["--ticker", "AAPL", "--range", " .. "], True, SHAPE),
    "range-three-parts": (["--ticker", "AAPL", "--range", "a..b..c"], True, SHAPE),
}


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("name", list(REJECTED))
def test_rejected_before_sending(sandbox, fake_service, name, json_mode):
    flags, with_credentials, (json_line, human_line) = REJECTED[name]
    if with_credentials:
        sandbox.write_credentials({"token": TOKEN})
    r = sandbox.run(query_args(fake_service.url, flags, json_mode=json_mode))
    json_line, human_line = (t.replace("%s", str(sandbox.credentials_path))
                             for t in (json_line, human_line))
    if json_mode:
        assert_run(r, 1, out=json_line.encode())
    else:
        assert_run(r, 1, err=human_line.encode())
    assert fake_service.requests == []


def test_two_questions_are_a_usage_error(sandbox, credentials, fake_service):
    r = sandbox.run(query_args(fake_service.url, ["--ticker", "AAPL", "a"], "b", json_mode=True))
    want = ('{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
            '"instruction":"命令用法错误：accepts 1 arg(s), received 2 修正参数后重试。"}\n')
    assert_run(r, 1, out=want.encode())
    assert fake_service.requests == []


# flags, question, and the body that must be sent.
ACCEPTED = {
    "question-only": ([], "毛利率趋势？", '{"question":"毛利率趋势？"}'),
    "range-with-blanks-and-strict": (
        ["--strict", "--range", "2026-01-01 .. 2026-06-30"], "q",
        '{"question":"q","range":{"end":"2026-06-30","start":"2026-01-01"},"strict":true}'),
    "asof-unchanged": (["--asof", "2026-03-31 "], "q", '{"asOf":"2026-03-31 ","question":"q"}'),
    "empty-asof-is-absent": (["--asof", "", "--range", "a...b"], "q",
                             '{"question":"q","range":{"end":".b","start":"a"}}'),
    "asof-and-strict": (["--strict", "--asof", "2026-03-31"], "q",
                        '{"asOf":"2026-03-31","question":"q","strict":true}'),
    "question-with-blanks": ([], "  spaced  out  ", '{"question":"  spaced  out  "}'),
    "question-empty": ([], "", '{"question":""}'),
    "question-html-escaped": ([], 'Is <AAPL> & "MSFT"\tok?\n',
                              '{"question":"Is \\u003cAAPL\\u003e \\u0026 \\"MSFT\\"\\tok?\\n"}'),
}


@pytest.mark.parametrize("name", list(ACCEPTED))
def test_request_body(sandbox, credentials, fake_service, name):
    flags, question, body = ACCEPTED[name]
    fake_service.route("POST", STREAM, sse(sse_event("result", b'{"evidences":[]}')))
    r = sandbox.run(query_args(fake_service.url, ["--ticker", "AAPL", *flags], question))
    assert_run(r, 0, out=NO_EVIDENCE, err=stream_start())
    (req,) = fake_service.requests
    assert req.body == body.encode()


def test_one_day_limits_are_accepted(sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, sse(sse_event("result", b'{"evidences":[]}')))
    flags = ["--ticker", "AAPL", "--dial-timeout", "86400", "--idle-timeout", "86400"]
    r = sandbox.run(query_args(fake_service.url, flags))
    assert_run(r, 0, out=NO_EVIDENCE, err=stream_start(86400, 86400))


# A token that no header can carry, in each command: refused before any request.
@pytest.mark.parametrize("token", ["abc\r\nX-Injected: 1", "abc\n", "a\x00b", "a\x7fb", "a\x1bb"],
                         ids=["crlf", "lf", "nul", "del", "esc"])
@pytest.mark.parametrize("command", ["query", "result", "login"])
def test_token_with_control_characters(sandbox, fake_service, command, token):
    sandbox.write_credentials({"token": token})
    args = {"query": ["query", "--ticker", "AAPL", "q"],
            "result": ["result", "--ticker", "AAPL", "0123456789abcdef0123456789abcdef"],
            "login": ["login", "--no-browser"]}[command]
    r = sandbox.run(["--json", *args, "--server", fake_service.url])
    want = (f'{{"command":"{command}","error":"credentials_error","recoverable":false,'
            '"resume_command":null,"instruction":"读取共享凭据失败：共享凭据文件损坏（'
            f'{sandbox.credentials_path}）：token contains control characters; it cannot be sent in'
            ' a request header"}\n')
    assert_run(r, 1, out=want.encode())
    assert fake_service.requests == []


@pytest.mark.parametrize("content,authorization", [
    ({"token": TOKEN}, "Bearer " + TOKEN), ({"token": ""}, None), ({}, None),
], ids=["token", "empty-token", "no-token"])
def test_request_line_and_headers(sandbox, fake_service, content, authorization):
    sandbox.write_credentials(content)
    fake_service.route("POST", STREAM, sse(sse_event("result", b"{}")))
    flags = ["--ticker", " AAPL\t", "--dial-timeout", "1", "--idle-timeout", "1"]
    r = sandbox.run(query_args(fake_service.url, flags))
    assert_run(r, 0, out=NO_EVIDENCE, err=stream_start(1, 1))
    (req,) = fake_service.requests
    assert (req.method, req.target) == ("POST", STREAM)
    assert req.header("Content-Type") == "application/json"
    assert req.header("Accept") == "text/event-stream"
    assert req.header("Cache-Control") == "no-cache"
    assert req.header("Authorization") == authorization
    assert req.header_names().count("authorization") == (1 if authorization else 0)
