"""Checks on a finished run of velmar and the few texts the end-to-end tests
share. Expected outputs are written out in the tests themselves, byte for byte;
where a library's message sits inside a line, only the text around it is fixed."""

import re

TOKEN = "tok-SECRET-123"

# The middle of a line that carries a library's message: any text on one line,
# or, inside a JSON string, any characters with quotes, backslashes and control
# characters escaped.
LINE = rb"[^\n]+"
JSON_TEXT = rb'(?:[^"\\\x00-\x1f]|\\.)+'


def between(prefix, suffix, middle=LINE):
    """A pattern for prefix, then a message of which nothing is known, then suffix;
    prefix and suffix are the literal bytes expected around the message."""
    return re.compile(re.escape(prefix) + middle + re.escape(suffix))


def human(command, text):
    """The readable failure line on stderr for an exactly known text."""
    return f"[velmar] {command} {text}\n".encode("utf-8")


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
    """prefix bytes followed by tail, which is bytes or a pattern from between()."""
    if isinstance(tail, re.Pattern):
        return re.compile(re.escape(prefix) + tail.pattern)
    return prefix + tail
