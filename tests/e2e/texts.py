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


# --- Result, evidence and job outputs of the query and result commands ---

TERMINAL_INSTRUCTION = ("该 job 已到达终态（aborted/error，非 completed）。"
                        "已附已采集的部分证据；确需完整结果请重跑原查询。")
_HTML = ((b"<", b"\\u003c"), (b">", b"\\u003e"), (b"&", b"\\u0026"),
         ("\u2028".encode(), b"\\u2028"), ("\u2029".encode(), b"\\u2029"))


class Raw(bytes):
    """A JSON value held as the bytes the service sent."""


_JSON_TOKEN = re.compile(rb'"(?:[^"\\]|\\.)*"|[{}\[\],:]|[^{}\[\],:" \t\r\n]+')


def _json_tokens(raw):
    """The tokens of a JSON text, strings and scalars as their exact bytes."""
    return (m.group() for m in _JSON_TOKEN.finditer(raw))


def indent_json(raw):
    """Re-indents JSON bytes by two blanks per level, copying every string and
    number byte for byte; empty objects and arrays stay {} and []."""
    out, depth, opened = bytearray(), 0, False
    for tok in _json_tokens(raw):
        if opened and tok not in (b"]", b"}"):
            opened, depth = False, depth + 1
            out += b"\n" + b"  " * depth
        if tok in (b"{", b"["):
            opened = True
        elif tok in (b"}", b"]"):
            if opened:
                opened = False
            else:
                depth -= 1
                out += b"\n" + b"  " * depth
        out += {b",": b",\n" + b"  " * depth, b":": b": "}.get(tok, tok)
    return bytes(out)


def compact_html(raw):
    """A raw fragment as the JSON writer embeds it: blanks dropped, <, >, & and
    U+2028/9 escaped, everything else byte for byte."""
    out = []
    for tok in _json_tokens(raw):
        for ch, esc in _HTML:
            tok = tok.replace(ch, esc)
        out.append(tok)
    return b"".join(out)


def _compact(value):
    if isinstance(value, Raw):
        return compact_html(value)
    if isinstance(value, dict):
        return b"{" + b",".join(json_string(k).encode() + b":" + _compact(v)
                                for k, v in sorted(value.items())) + b"}"
    if isinstance(value, str):
        return json_string(value).encode("utf-8")
    return json.dumps(value).encode()


def write_json(obj):
    """A string-keyed object as the indented JSON writer lays it out, with its line feed."""
    return indent_json(_compact(obj)) + b"\n"


def result_document(job_id, evidences=b"", stats=b""):
    """The result JSON document: fragments copied byte for byte, then indented."""
    text = (b'{"job_id":' + json_string(job_id).encode("utf-8") + b',"evidences":'
            + (evidences or b"[]") + b',"stats":' + (stats or b"{}") + b"}")
    return indent_json(text) + b"\n"


def human_evidences(items):
    """The readable evidence list of well-formed items (texts without control characters)."""
    if not items:
        return "（无证据）\n".encode()
    out = f"证据 {len(items)} 条：\n\n"
    for pos, it in enumerate(items, 1):
        lines = it.get("lineRange") or []
        span = (f" L{lines[0]}-{lines[1]}" if len(lines) > 1 else
                f" L{lines[0]}" if lines else "")
        out += (f"[{it.get('id') or pos}] {it.get('title', '')} — {it.get('evidenceTier', '')}"
                f" / {it.get('observedAt') or 'unknown'}{span}\n")
        out += "".join(f"    {it[k]}\n" for k in ("canonicalUrl", "context") if it.get(k))
        quote = it.get("quote", "").strip()
        if quote:
            out += "    > " + quote.replace("\n", "\n    > ") + "\n"
        out += "\n"
    return out.encode()


def stats_line(stats):
    """The readable statistics line, or nothing when every counter is zero."""
    tools = stats.get("searchTools") or []
    if not (stats.get("toolCalls") or stats.get("llmCalls") or stats.get("elapsedMs") or tools):
        return b""
    line = (f"---\n统计：工具调用 {stats.get('toolCalls', 0)} · LLM 轮 {stats.get('llmCalls', 0)}"
            f" · 耗时 {stats.get('elapsedMs', 0)}ms · 检索工具 [{','.join(tools)}]")
    if stats.get("embeddingUnavailable"):
        line += " · embedding 后端退化为 BM25 单腿"
    return (line + "\n").encode()


def terminal_job(command, status, job_id, message, evidences):
    """Outputs for a job that ended aborted or in error: (json stdout, human
    stdout, human stderr). message is the cleaned text; evidences raw bytes."""
    evidences = evidences or b"[]"
    doc = write_json({"command": command, "error": "result_unavailable",
                      "evidences": Raw(evidences), "instruction": TERMINAL_INSTRUCTION,
                      "job_id": job_id, "message": message, "recoverable": False,
                      "resume_command": None, "status": status})
    err = f"[velmar] job {job_id} 终态：{status}（{message}）\n".encode()
    return doc, human_evidences(json.loads(evidences)), err


def stream_start(dial=30, idle=60):
    """The first stderr line of a streaming query."""
    return f"[velmar] streaming query (dial={dial}s idle={idle}s)...\n".encode()


def then(prefix, tail):
    """prefix bytes followed by tail, which is bytes or a pattern from envelope()/human()."""
    if isinstance(tail, re.Pattern):
        return re.compile(re.escape(prefix) + tail.pattern)
    return prefix + tail
