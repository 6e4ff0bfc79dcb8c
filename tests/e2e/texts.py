"""Expected outputs of velmar, built from its documented texts: the error
envelope in both forms, the fixed instructions, and checks on a finished run."""

import json
import re
from dataclasses import dataclass

TOKEN = "tok-SECRET-123"

NETWORK_PREFIX = "连不上服务端或请求超时："
NETWORK_SUFFIX = " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"
MISSING_CREDENTIALS = "credentials_missing"
MISSING_CREDENTIALS_INSTRUCTION = (
    "未找到共享凭据（~/.braxlund/credentials.json）：请先运行 braxlund 登录获取凭据后重试。")
MISSING_CREDENTIALS_LOGIN_TEXT = "未找到共享凭据，请先用 braxlund 获取凭据。"


def usage_instruction(parser_message):
    return "命令用法错误：" + parser_message + " 修正参数后重试。"


def status_instruction(status, detail):
    """The instruction for an HTTP error status, by the classification table."""
    if status == 400:
        return "请求参数不合法：" + detail + " 原样重跑无意义。"
    if status == 401:
        return "凭据未被服务端接受（401）：" + detail + " 用 braxlund 刷新共享凭据后重试。"
    if status == 403:
        return "该账号未被授予 qx 访问权限：" + detail + " 联系管理员在共享身份池授予 'qx' 后重试。"
    return f"服务端内部错误 [HTTP {status}]：{detail} 重试大概率复现；查服务端日志或上报。"


STATUS_CATEGORY = {400: "bad_request", 401: "unauthorized", 403: "forbidden"}


def json_string(s):
    """A JSON string as velmar writes it: UTF-8 kept, <, >, & and U+2028/9 escaped."""
    out = json.dumps(s, ensure_ascii=False)
    for ch, esc in (("<", "\\u003c"), (">", "\\u003e"), ("&", "\\u0026"),
                    ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        out = out.replace(ch, esc)
    return out


@dataclass(frozen=True)
class Wild:
    """A text of which only the beginning and end are known (the middle is a
    library's message): at least one character, on one line."""
    prefix: str
    suffix: str = ""


def _text_pattern(text, in_json):
    if isinstance(text, Wild):
        if in_json:
            return (re.escape(json_string(text.prefix)[1:-1]) + r'(?:[^"\\\n]|\\.)+'
                    + re.escape(json_string(text.suffix)[1:-1]))
        return re.escape(text.prefix) + r"[^\n]+" + re.escape(text.suffix)
    return re.escape(json_string(text)[1:-1] if in_json else text)


def envelope(command, category, recoverable, resume, instruction):
    """The compact envelope line; bytes, or a bytes pattern when instruction is Wild."""
    head = (f'{{"command":{json_string(command)},"error":{json_string(category)},'
            f'"recoverable":{"true" if recoverable else "false"},'
            f'"resume_command":{"null" if resume is None else json_string(resume)},'
            f'"instruction":')
    if not isinstance(instruction, Wild):
        return (head + json_string(instruction) + "}\n").encode("utf-8")
    pat = re.escape(head) + '"' + _text_pattern(instruction, True) + '"\\}\\n'
    return re.compile(pat.encode("utf-8"))


def human(command, text):
    """The readable failure line on stderr; bytes, or a bytes pattern for Wild."""
    if not isinstance(text, Wild):
        return f"[velmar] {command} {text}\n".encode("utf-8")
    pat = re.escape(f"[velmar] {command} ") + _text_pattern(text, False) + "\\n"
    return re.compile(pat.encode("utf-8"))


def _show(b):
    return b.decode("utf-8", "backslashreplace")


def _check(what, want, got):
    if isinstance(want, re.Pattern):
        assert want.fullmatch(got), (
            f"{what} does not match\n  pattern: {_show(want.pattern)}\n  got:     {_show(got)!r}")
    else:
        assert _show(got) == _show(want), f"{what} differs"
        assert got == want, f"{what} differs"


def assert_run(r, code, out=b"", err=b""):
    """Checks a finished run: exit code, stdout and stderr, each exact bytes or a
    pattern matched in full."""
    assert r.code == code, (
        f"exit {r.code}, want {code}\nstdout: {_show(r.out)}\nstderr: {_show(r.err)}")
    _check("stdout", out, r.out)
    _check("stderr", err, r.err)


def assert_no_token(r, token=TOKEN):
    assert token.encode() not in r.out, f"token leaked on stdout: {_show(r.out)}"
    assert token.encode() not in r.err, f"token leaked on stderr: {_show(r.err)}"


# --- Texts of the query and result commands ---

TERMINAL_INSTRUCTION = ("该 job 已到达终态（aborted/error，非 completed）。"
                        "已附已采集的部分证据；确需完整结果请重跑原查询。")


def stream_start(dial=30, idle=60):
    """The first stderr line of a streaming query."""
    return f"[velmar] streaming query (dial={dial}s idle={idle}s)...\n".encode()


def then(prefix, tail):
    """prefix bytes followed by tail, which is bytes or a pattern from envelope()/human()."""
    if isinstance(tail, re.Pattern):
        return re.compile(re.escape(prefix) + tail.pattern)
    return prefix + tail
