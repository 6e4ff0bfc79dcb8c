"""The live status line of a query whose stderr is a terminal: redrawn in place
while the service is silent, the progress lines above it unchanged, and gone
at the end; a dumb terminal gets the plain progress without escape bytes."""

import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import termios
import time
import tty

import pytest

from fake_service import Pause, json_reply, sse, sse_event
from texts import TOKEN, stream_start

J = "0123456789abcdef0123456789abcdef"
ERASE = b"\r\x1b[K"
FRAME = re.compile(r"\[velmar\] ([-\\|/]) (\S+) · (.*) · 证据 (\d+)")
E1 = {"id": 1, "quote": "服务毛利率 73.9%。", "title": "10-K"}


def slow_stream(silence):
    """A query's events with two silences of the given length."""
    return sse(sse_event("accepted", {"job_id": J}), Pause(silence),
               sse_event("progress", {"phase": "强推理", "note": "核验引文"}), Pause(silence),
               sse_event("evidence", E1),
               sse_event("result", {"evidences": [E1], "stats": {}}))


# What the stream above prints on stderr without a status line.
PLAIN = (stream_start() + b"[velmar] job_id: " + J.encode() + b"\n"
         + "[velmar] 强推理 (核验引文).\n[velmar]   evidence: 1\n".encode())


def run_on_pty(sandbox, args, env_extra, timeout=30):
    """Runs velmar with stderr on a pseudo-terminal (raw, 100 columns) and stdout
    on a pipe; returns (exit code, stdout, everything the terminal received)."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # no output processing: the bytes arrive as written
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
    proc = subprocess.Popen([str(sandbox.binary), *args], env=sandbox.env(env_extra),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave,
                            cwd=sandbox.root)
    os.close(slave)
    term = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other end closed
                break
            if not chunk:
                break
            term += chunk
        else:
            proc.kill()
            pytest.fail(f"velmar still running after {timeout}s; terminal: {term!r}")
        out = proc.communicate(timeout=5)[0]
    finally:
        os.close(master)
    return proc.returncode, out, term


def split_frames(term):
    """The terminal's bytes as what came before the first redraw, (text above,
    frame) for each redraw, and what was left after the last erase."""
    parts = term.split(ERASE)
    pairs = []
    for part in parts[1:-1]:
        end = part.rfind(b"\n") + 1
        pairs.append((part[:end], part[end:]))
    return parts[0], pairs, parts[-1]


def test_status_line_moves_while_the_service_is_silent(sandbox, credentials, fake_service):
    fake_service.route("POST", "/tickers/AAPL/query/stream", slow_stream(3.5))
    code, out, term = run_on_pty(
        sandbox, ["query", "--server", fake_service.url, "--ticker", "AAPL", "q"],
        {"TERM": "xterm-256color"})
    assert code == 0, term
    assert b"\x1b" not in out and TOKEN.encode() not in term + out
    before, pairs, tail = split_frames(term)
    assert before == b"", "nothing precedes the first redraw"
    assert tail == b"", "the line is erased at the end and nothing unfinished is left"
    # Without the redraws, stderr reads exactly as it does on a pipe.
    assert b"".join(above for above, _ in pairs) == PLAIN
    frames = [FRAME.fullmatch(f.decode()) for _, f in pairs]
    assert all(frames), [f for _, f in pairs]
    # The first silence: from the job id line until the phase's first event.
    i = next(n for n, (above, _) in enumerate(pairs) if b"job_id" in above)
    silent = []
    for m in frames[i:]:
        if m.group(3) != "已受理":
            break
        silent.append(m)
    elapsed = [m.group(2) for m in silent]
    assert len(set(elapsed)) >= 3, f"elapsed time did not move in the silence: {elapsed}"
    assert elapsed == sorted(elapsed, key=lambda e: int(e[:-1])), elapsed
    assert len({m.group(1) for m in silent}) > 1, "the spinner did not turn"
    # The phase and the evidence count reach the line as they arrive.
    shown = [(m.group(3), m.group(4)) for m in frames]
    assert ("强推理", "0") in shown and ("强推理", "1") in shown


def test_a_phase_of_control_characters_alone_is_shown_as_a_phase(sandbox, credentials,
                                                                 fake_service):
    # It cleans to nothing, yet it is a phase of its own: the line shows it
    # (empty) instead of the text of the wait before it.
    fake_service.route("POST", "/tickers/AAPL/query/stream", sse(
        sse_event("accepted", {"job_id": J}), sse_event("progress", {"phase": "\x07"}),
        Pause(1.2), sse_event("result", {"evidences": [], "stats": {}})))
    code, _, term = run_on_pty(
        sandbox, ["query", "--server", fake_service.url, "--ticker", "AAPL", "q"],
        {"TERM": "xterm-256color"})
    assert code == 0, term
    _, pairs, _ = split_frames(term)
    assert b"".join(above for above, _ in pairs) == (
        stream_start() + b"[velmar] job_id: " + J.encode() + b"\n[velmar] .\n")
    phases = [FRAME.fullmatch(f.decode()).group(3) for _, f in pairs]
    assert phases.index("") > phases.index("已受理"), phases
    assert phases[-1] == "", phases


@pytest.mark.parametrize("term_env", ["dumb", None], ids=["TERM=dumb", "no TERM"])
def test_no_status_line_without_a_capable_terminal(sandbox, credentials, fake_service, term_env):
    fake_service.route("POST", "/tickers/AAPL/query/stream", slow_stream(1.2))
    code, out, term = run_on_pty(
        sandbox, ["query", "--server", fake_service.url, "--ticker", "AAPL", "q"],
        {"TERM": term_env})
    assert code == 0, term
    assert b"\x1b" not in term and b"\r" not in term
    assert term == PLAIN


def test_result_wait_shows_its_polls_on_the_status_line(sandbox, credentials, fake_service,
                                                          run_velmar):
    def record(status, evidences):
        return json_reply({"job_id": J, "status": status, "message": "", "evidences": evidences,
                           "stats": {}})

    fake_service.route("GET", f"/tickers/AAPL/query/jobs/{J}", record("running", []),
                       record("running", [E1]), record("completed", [E1]))
    args = ["result", "--server", fake_service.url, "--ticker", "AAPL", J]
    code, out, term = run_on_pty(sandbox, [*args, "--wait"], {"TERM": "xterm"})
    plain = run_velmar(args)
    assert code == plain.code == 0 and out == plain.out, term
    before, pairs, tail = split_frames(term)
    assert before == b"" and tail == b"", term
    # The polls are on the line, not printed as lines of their own.
    assert b"".join(above for above, _ in pairs) == b""
    shown = [(m.group(3), m.group(4)) for m in
             (FRAME.fullmatch(f.decode()) for _, f in pairs) if m]
    assert ("等待 job 结束：running", "0") in shown and ("等待 job 结束：running", "1") in shown
    assert shown.index(("等待 job 结束：running", "1")) > shown.index(("等待 job 结束：running", "0"))
