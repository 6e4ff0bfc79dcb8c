"""Ctrl-C and SIGTERM sent to the real process: while a query streams, the
first signal stops the stream and the evidence so far is still printed; a
second ends the process at once; outside a stream the default stays."""

import json
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from conftest import Run
from fake_service import Hang, Pause, json_reply, sse, sse_event
from texts import assert_run, human, stream_start

J = "0123456789abcdef0123456789abcdef"
RESUME = f"velmar result --ticker AAPL {J}"
STREAM = "/tickers/AAPL/query/stream"
JOBS = re.compile(r"/tickers/AAPL/query/jobs/.+")
E1 = {"id": 1, "quote": "毛利率 73.9%", "title": "10-K", "lineRange": [4, 5],
      "observedAt": "2024-11-01", "evidenceTier": "L1"}
ST = {"toolCalls": 3, "llmCalls": 2, "elapsedMs": 4100, "searchTools": ["bm25"]}
INTERRUPTED = ("查询被中断（收到中断信号），该 job 可能仍在服务端运行。勿重跑原查询；用 resume_command"
               "（即 velmar result --ticker <ticker> <job_id>）稍后取该 job。")
NO_JOB = ("查询被中断（收到中断信号），尚未收到 job_id，服务端可能仍在运行该查询；无法续取，"
          "需要结果请重跑原查询。")
NAMES = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}

# E1 and ST as velmar prints them.
E1_LIST = "证据 1 条：\n\n[1] 10-K — L1 / 2024-11-01 L4-5\n    > 毛利率 73.9%\n\n".encode()
ST_LINE = "---\n统计：工具调用 3 · LLM 轮 2 · 耗时 4100ms · 检索工具 [bm25]\n".encode()
E1_ITEMS = ('  "evidences": [\n'
            '    {\n'
            '      "id": 1,\n'
            '      "quote": "毛利率 73.9%",\n'
            '      "title": "10-K",\n'
            '      "lineRange": [\n'
            '        4,\n'
            '        5\n'
            '      ],\n'
            '      "observedAt": "2024-11-01",\n'
            '      "evidenceTier": "L1"\n'
            '    }\n'
            '  ],\n')
RESULT_E1_ST = ('{\n'
                f'  "job_id": "{J}",\n'
                + E1_ITEMS +
                '  "stats": {\n'
                '    "toolCalls": 3,\n'
                '    "llmCalls": 2,\n'
                '    "elapsedMs": 4100,\n'
                '    "searchTools": [\n'
                '      "bm25"\n'
                '    ]\n'
                '  }\n'
                '}\n').encode()
INTERRUPTED_E1 = ('{\n'
                  '  "command": "query",\n'
                  '  "error": "interrupted",\n'
                  + E1_ITEMS +
                  '  "instruction": "查询被中断（收到中断信号），该 job 可能仍在服务端运行。勿重跑原查询；'
                  '用 resume_command（即 velmar result --ticker \\u003cticker\\u003e \\u003cjob_id\\u003e）'
                  '稍后取该 job。",\n'
                  f'  "job_id": "{J}",\n'
                  '  "partial": 1,\n'
                  '  "recoverable": true,\n'
                  f'  "resume_command": "{RESUME}",\n'
                  '  "stats": {}\n'
                  '}\n').encode()


def frag(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


ACCEPTED = sse_event("accepted", frag({"job_id": J}))
EVIDENCE = sse_event("evidence", frag(E1))
LINES = f"[velmar] job_id: {J}\n[velmar]   evidence: 1\n".encode()


class Running:
    """velmar started in the background, its stderr collected as it comes."""

    def __init__(self, sandbox, args, parent=()):
        # parent: a command that sets up the signal state velmar inherits.
        self.proc = subprocess.Popen([*parent, str(sandbox.binary), *args], env=sandbox.env(),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=sandbox.root)
        self._err = b""
        self._cond = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for chunk in iter(lambda: os.read(self.proc.stderr.fileno(), 65536), b""):
            with self._cond:
                self._err += chunk
                self._cond.notify_all()

    def wait_stderr(self, marker, timeout=10):
        with self._cond:
            ok = self._cond.wait_for(lambda: marker in self._err, timeout)
        assert ok, f"no {marker!r} on stderr: {self._err!r}"

    def signal(self, signo):
        self.proc.send_signal(signo)

    def finish(self, timeout=10):
        try:
            out = self.proc.stdout.read()
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            pytest.fail("velmar did not end after the signal")
        self._reader.join(5)
        return Run(self.proc.returncode, out, self._err)


def query(sandbox, fake_service, json_mode, *flags):
    args = ["query", "--server", fake_service.url, "--ticker", "AAPL", *flags, "q"]
    return Running(sandbox, (["--json"] if json_mode else []) + args)


def notice(signo):
    return f"[velmar] 收到 {NAMES[signo]}，已中断流式查询\n".encode()


CHECK = "[velmar] 正在向服务端确认该 job 是否已结束（最多约 2 秒）；再按一次 Ctrl-C 跳过，直接输出已收到的证据\n".encode()
INTERRUPTED_TAIL = (f"\n[velmar] 查询被中断，该 job 可能仍在服务端运行；已恢复 1 条部分证据。\n"
                    f"[velmar] job_id: {J}\n[velmar] 勿重跑原查询；用以下命令续取：\n"
                    f"[velmar]   {RESUME}\n[velmar] 加 --wait 则等到 job 结束再取：\n"
                    f"[velmar]   {RESUME} --wait\n").encode()


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("signo", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP],
                         ids=["int", "term", "hup"])
def test_interrupt_after_job_id_prints_the_evidence_so_far(sandbox, credentials, fake_service,
                                                           signo, json_mode):
    fake_service.route("POST", STREAM, sse(ACCEPTED, EVIDENCE, Hang()))
    fake_service.route("GET", JOBS, json_reply({"status": "running", "evidences": []}))
    run = query(sandbox, fake_service, json_mode)
    run.wait_stderr(b"evidence: 1\n")
    run.signal(signo)
    r = run.finish()
    err = stream_start() + LINES + notice(signo) + CHECK
    if json_mode:
        assert_run(r, 128 + signo, out=INTERRUPTED_E1, err=err)
    else:
        assert_run(r, 128 + signo, out=E1_LIST, err=err + INTERRUPTED_TAIL)
    assert [q.target for q in fake_service.requests if q.method == "GET"] == [
        f"/tickers/AAPL/query/jobs/{J}"]


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_interrupt_when_the_job_has_completed_prints_its_result(sandbox, credentials,
                                                                fake_service, json_mode):
    fake_service.route("POST", STREAM, sse(ACCEPTED, EVIDENCE, Hang()))
    fake_service.route("GET", JOBS, json_reply({"status": "completed", "evidences": [E1],
                                                "stats": ST}))
    run = query(sandbox, fake_service, json_mode)
    run.wait_stderr(b"evidence: 1\n")
    run.signal(signal.SIGINT)
    r = run.finish()
    out = RESULT_E1_ST if json_mode else E1_LIST + ST_LINE
    assert_run(r, 0, out=out, err=stream_start() + LINES + notice(signal.SIGINT) + CHECK)


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_interrupt_before_job_id_gives_the_interrupted_envelope(sandbox, credentials,
                                                                fake_service, json_mode):
    fake_service.route("POST", STREAM, sse(sse_event("progress", frag({"phase": "规划"})), Hang()))
    run = query(sandbox, fake_service, json_mode)
    run.wait_stderr("[velmar] 规划.".encode())
    run.signal(signal.SIGTERM)
    r = run.finish()
    err = stream_start() + "[velmar] 规划.\n".encode() + notice(signal.SIGTERM)
    if json_mode:
        want = ('{"command":"query","error":"interrupted","recoverable":true,"resume_command":null,'
                '"instruction":"查询被中断（收到中断信号），尚未收到 job_id，服务端可能仍在运行该查询；'
                '无法续取，需要结果请重跑原查询。"}\n').encode()
        assert_run(r, 143, out=want, err=err)
    else:
        assert_run(r, 143, err=err + human("query", NO_JOB))
    assert not [q for q in fake_service.requests if q.method == "GET"]


def hanging_job_fetch(sandbox, fake_service, stream):
    """A query whose stream is stream and whose job fetch never answers."""
    fake_service.route("POST", STREAM, stream)
    fake_service.route("GET", JOBS, sse(Hang()))
    return query(sandbox, fake_service, True)


def job_fetched(fake_service):
    return fake_service.wait_for(lambda: any(q.method == "GET" for q in fake_service.requests))


@pytest.mark.parametrize("second", [signal.SIGINT, signal.SIGTERM], ids=["int", "term"])
def test_second_signal_skips_the_check_and_prints_the_evidence(sandbox, credentials, fake_service,
                                                                second):
    run = hanging_job_fetch(sandbox, fake_service, sse(ACCEPTED, EVIDENCE, Hang()))
    run.wait_stderr(b"evidence: 1\n")
    run.signal(signal.SIGINT)
    run.wait_stderr(CHECK)
    assert job_fetched(fake_service)
    run.signal(second)
    r = run.finish(timeout=5)
    # The first signal names the exit code.
    assert_run(r, 130, out=INTERRUPTED_E1, err=stream_start() + LINES + notice(signal.SIGINT)
               + CHECK)


def test_check_after_a_signal_is_bounded(sandbox, credentials, fake_service):
    run = hanging_job_fetch(sandbox, fake_service, sse(ACCEPTED, EVIDENCE, Hang()))
    run.wait_stderr(b"evidence: 1\n")
    started = time.monotonic()
    run.signal(signal.SIGTERM)
    # The dial limit (30 s) would outlast finish's timeout; the check's own bound does not.
    r = run.finish(timeout=20)
    assert time.monotonic() - started >= 1.5
    assert_run(r, 143, out=INTERRUPTED_E1, err=stream_start() + LINES + notice(signal.SIGTERM)
               + CHECK)


@pytest.mark.parametrize("signo", [signal.SIGINT, signal.SIGHUP], ids=["int", "hup"])
def test_signal_during_the_job_fetch_prints_the_evidence(sandbox, credentials, fake_service,
                                                         signo):
    # The stream ends on its own; the fetch that follows hangs until the signal.
    run = hanging_job_fetch(sandbox, fake_service, sse(ACCEPTED, EVIDENCE))
    assert job_fetched(fake_service)
    run.signal(signo)
    r = run.finish(timeout=5)
    stopped = f"[velmar] 收到 {NAMES[signo]}，已停止确认 job 状态\n".encode()
    assert_run(r, 128 + signo, out=INTERRUPTED_E1, err=stream_start() + LINES + stopped)


def test_signal_outside_a_stream_keeps_the_default(sandbox, credentials, fake_service):
    fake_service.route("GET", JOBS, sse(Hang()))
    run = Running(sandbox, ["result", "--server", fake_service.url, "--ticker", "AAPL", J])
    assert fake_service.wait_for(lambda: fake_service.requests)
    time.sleep(0.1)
    run.signal(signal.SIGINT)
    r = run.finish()
    assert_run(r, -signal.SIGINT)


def test_a_signal_the_parent_blocked_still_interrupts(sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, sse(ACCEPTED, EVIDENCE, Hang()))
    fake_service.route("GET", JOBS, json_reply({"status": "running", "evidences": []}))
    run = Running(sandbox, ["--json", "query", "--server", fake_service.url, "--ticker", "AAPL",
                            "q"], parent=["/usr/bin/env", "--block-signal=INT,TERM,HUP"])
    run.wait_stderr(b"evidence: 1\n")
    run.signal(signal.SIGINT)
    r = run.finish()
    assert_run(r, 130, out=INTERRUPTED_E1,
               err=stream_start() + LINES + notice(signal.SIGINT) + CHECK)


def test_a_signal_the_parent_ignored_stays_ignored(sandbox, credentials, fake_service):
    """As under nohup: the query goes on to its result."""
    fake_service.route("POST", STREAM,
                       sse(ACCEPTED, EVIDENCE, Pause(1.0),
                           sse_event("result", frag({"evidences": [E1], "stats": ST}))))
    run = Running(sandbox, ["--json", "query", "--server", fake_service.url, "--ticker", "AAPL",
                            "q"], parent=["/usr/bin/env", "--ignore-signal=HUP"])
    run.wait_stderr(b"evidence: 1\n")
    run.signal(signal.SIGHUP)
    r = run.finish()
    assert_run(r, 0, out=RESULT_E1_ST, err=stream_start() + LINES)
