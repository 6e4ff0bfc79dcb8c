"""The local job journal: what a query and a result leave in it, how `jobs`
and `result --last` read it back, and that it never gets in a command's way
(switched off, unwritable, damaged, written by several processes at once,
compacted)."""

import itertools
import json
import os
import signal
import stat
import subprocess
import threading
import time
import unicodedata

import pytest

from replies import Hang, Pause, json_reply, sse, sse_event
from scenarios import DEMO_EVIDENCES, DEMO_JOB_ID, DEMO_STATS, JOB_PATH, STREAM_PATH, demo_job, \
    demo_stream

QUESTION = "毛利率变化的主要原因？" * 30  # 330 code points, cut to 200 in the journal


def width(text):
    return sum(2 if unicodedata.east_asian_width(ch) in "WF" else 1 for ch in text)


def journal(sandbox):
    return sandbox.home / ".local" / "state" / "velmar" / "jobs.jsonl"


def records(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def serve_demo(service):
    service.route("POST", STREAM_PATH, lambda req: demo_stream(0))
    service.route("GET", JOB_PATH, demo_job(0, [None]))
    return service


def start_line(job, ticker="AAPL", time_="2026-01-01T00:00:00Z", question="q"):
    return json.dumps({"time": time_, "ticker": ticker, "question": question,
                       "server": "https://s.example", "job_id": job}) + "\n"


def end_line(job, status="completed", evidence=2, ticker="AAPL"):
    return json.dumps({"time": "2026-01-01T00:01:00Z", "ticker": ticker, "job_id": job,
                       "status": status, "evidence": evidence, "category": ""}) + "\n"


def test_query_and_result_are_recorded_without_changing_their_output(sandbox, credentials,
                                                                      fake_service):
    serve_demo(fake_service)
    server = fake_service.url.replace("http://", "http://user:pw@")
    args = ["--server", server, "query", "--ticker", "AAPL", QUESTION]
    for json_mode in ([], ["--json"]):
        off = sandbox.run(json_mode + args, env_extra={"VELMAR_NO_HISTORY": "1"})
        assert not journal(sandbox).exists()
        on = sandbox.run(json_mode + args)
        assert (on.code, on.out, on.err) == (off.code, off.out, off.err)
        journal(sandbox).unlink()

    sandbox.run(args)
    assert sandbox.run(["--server", server, "result", "--ticker", "AAPL", DEMO_JOB_ID]).code == 0
    path = journal(sandbox)
    assert stat.S_IMODE(path.parent.stat().st_mode) == 0o700
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    start, end, result_end = records(path)
    assert set(start) == {"time", "ticker", "question", "server", "job_id"}
    assert start["question"] == QUESTION[:200]
    assert start["server"] == fake_service.url
    assert start["job_id"] == DEMO_JOB_ID
    assert {k: end[k] for k in ("ticker", "job_id", "status", "evidence", "category")} == \
        {"ticker": "AAPL", "job_id": DEMO_JOB_ID, "status": "completed", "evidence": 3,
         "category": ""}
    assert result_end["status"] == "completed"
    assert "pw" not in path.read_text()

    r = sandbox.run(["--json", "jobs"])
    assert (r.code, r.err) == (0, b"")
    (job,) = json.loads(r.out)
    assert list(job) == ["time", "ticker", "status", "evidence", "category", "job_id",
                         "question", "server"]
    assert (job["ticker"], job["status"], job["evidence"], job["category"], job["job_id"]) == \
        ("AAPL", "completed", 3, None, DEMO_JOB_ID)


def test_mcp_calls_are_recorded_as_the_commands_are(sandbox, credentials, fake_service):
    from mcp_session import McpSession
    serve_demo(fake_service)
    s = McpSession(sandbox, ["--server", fake_service.url])
    try:
        s.initialize()
        for name, args in [("velmar_query", {"ticker": "AAPL", "question": QUESTION}),
                           ("velmar_result", {"ticker": "AAPL", "job_id": DEMO_JOB_ID})]:
            res = s.call("tools/call", {"name": name, "arguments": args}, timeout=30)["result"]
            assert res["isError"] is False
    finally:
        s.stop()
    start, end, result_end = records(journal(sandbox))
    assert (start["question"], start["server"], start["job_id"]) == \
        (QUESTION[:200], fake_service.url, DEMO_JOB_ID)
    assert (end["status"], end["evidence"]) == ("completed", 3)
    assert result_end["status"] == "completed"


def test_jobs_table_is_newest_first_fitted_and_filtered(sandbox):
    path = journal(sandbox)
    path.parent.mkdir(parents=True)
    path.write_text(start_line("a" * 32, "AAPL", "2026-01-01T00:00:00Z", "苹果的问题" * 20)
                    + end_line("a" * 32, "partial", 1)
                    + start_line("b" * 32, "MSFT", "2026-01-02T00:00:00Z", "微软")
                    + start_line("c" * 32, "AAPL", "2026-01-03T00:00:00Z", "最新"))
    env = {"TZ": "UTC", "COLUMNS": "90"}
    r = sandbox.run(["jobs"], env_extra=env)
    assert r.code == 0 and r.err == b""
    lines = r.out.decode().splitlines()
    assert lines[0].split() == ["时间", "TICKER", "状态", "证据", "JOB", "ID", "问题"]
    assert [l.split()[2:6] for l in lines[1:]] == [
        ["AAPL", "started", "-", "c" * 32], ["MSFT", "started", "-", "b" * 32],
        ["AAPL", "partial", "1", "a" * 32]]
    assert lines[1].startswith("2026-01-03 00:00  AAPL")
    assert lines[3].endswith("…")
    assert max(map(width, lines)) == 90

    wide = sandbox.run(["jobs"], env_extra={"TZ": "UTC"})
    assert wide.out.decode().splitlines()[3].endswith("苹果的问题" * 20)

    r = sandbox.run(["--json", "jobs", "--ticker", "AAPL", "--limit", "1"])
    assert [j["job_id"] for j in json.loads(r.out)] == ["c" * 32]


@pytest.mark.parametrize("env", [{"VELMAR_NO_HISTORY": "1"}, {}], ids=["off", "none-yet"])
def test_jobs_without_a_journal_is_an_empty_list_and_a_hint(sandbox, env):
    assert sandbox.run(["query", "--ticker", "AAPL", "q"], env_extra=env).code != 0  # no job id
    for args, out in ((["jobs"], b""), (["--json", "jobs"], b"[]\n")):
        r = sandbox.run(args, env_extra=env)
        assert (r.code, r.out) == (0, out)
        assert r.err.startswith("[velmar] 还没有任务记录".encode()) and r.err.count(b"\n") == 1


def test_history_switch_keeps_queries_out(sandbox, credentials, fake_service):
    serve_demo(fake_service)
    r = sandbox.run(["--server", fake_service.url, "query", "--ticker", "AAPL", "q"],
                    env_extra={"VELMAR_NO_HISTORY": "1"})
    assert r.code == 0
    assert not journal(sandbox).parent.exists()


def test_damaged_lines_are_skipped_and_last_takes_the_newest(sandbox, credentials, fake_service):
    serve_demo(fake_service)
    path = journal(sandbox)
    path.parent.mkdir(parents=True)
    old = "0" * 32
    path.write_bytes(start_line(old, "MSFT").encode()
                     + b'{"time":"2026-01-01T00:00:00Z","ticker":"AAPL","job_i\n'
                     + b"\xff\xfe not json\n"
                     + b'{"ticker":"AAPL","job_id":"' + b"1" * 32 + b'"}\n'  # no time
                     + start_line(DEMO_JOB_ID, "AAPL").encode()
                     + b'{"time":"2026-01-01T00:00:00Z","ticker":"NVDA","job_id":"2')  # cut short
    r = sandbox.run(["--json", "jobs"])
    assert [j["job_id"] for j in json.loads(r.out)] == [DEMO_JOB_ID, old]

    direct = sandbox.run(["--server", fake_service.url, "result", "--ticker", "AAPL", DEMO_JOB_ID])
    last = sandbox.run(["--server", fake_service.url, "result", "--last"])
    assert (last.code, last.out, last.err) == (direct.code, direct.out, direct.err)
    assert direct.code == 0

    # The newest job of MSFT is one the fake service does not know: its failure.
    r = sandbox.run(["--server", fake_service.url, "--json", "result", "--last", "--ticker",
                     "MSFT"])
    assert r.code != 0 and old.encode() in b"".join(q.target.encode()
                                                      for q in fake_service.requests)


@pytest.mark.parametrize("args,code,says", [
    (["result", "--last", "0" * 32], 1, "--last takes the place of the arguments; received 1"),
    (["result"], 1, "accepts 1 arg(s), received 0"),
    (["result", "--last"], 1, "本地任务记录中没有任何 job"),
    (["result", "--last", "--ticker", "AAPL"], 1, "本地任务记录中没有 ticker AAPL 的 job"),
])
def test_last_usage_and_missing_entry(sandbox, args, code, says):
    r = sandbox.run(["--json"] + args)
    assert r.code == code
    envelope = json.loads(r.out)
    assert envelope["error"] == "bad_request"
    assert says in envelope["instruction"]


@pytest.mark.parametrize("state", ["/proc/self", "file"])
def test_unwritable_journal_changes_nothing_but_the_debug_trace(sandbox, credentials,
                                                                fake_service, state):
    serve_demo(fake_service)
    if state == "file":  # a file where the folder should be
        (sandbox.root / "state").write_text("")
        state = str(sandbox.root / "state")
    args = ["--server", fake_service.url, "query", "--ticker", "AAPL", "q"]
    off = sandbox.run(args, env_extra={"VELMAR_NO_HISTORY": "1"})
    r = sandbox.run(args, env_extra={"XDG_STATE_HOME": state})
    assert (r.code, r.out, r.err) == (off.code, off.out, off.err) and r.code == 0
    r = sandbox.run(["--debug"] + args, env_extra={"XDG_STATE_HOME": state})
    assert r.code == 0
    assert b"[velmar] debug: journal: not written: " in r.err


def test_compaction_keeps_the_newest_thousand_jobs(sandbox, credentials, fake_service):
    serve_demo(fake_service)
    path = journal(sandbox)
    path.parent.mkdir(parents=True)
    ids = [f"{n:032x}" for n in range(1000)]
    path.write_text("".join(start_line(j) + end_line(j) for j in ids) + "garbage\n")
    assert sandbox.run(["--server", fake_service.url, "query", "--ticker", "AAPL", "q"]).code == 0
    kept = records(path)
    jobs = list(dict.fromkeys(r["job_id"] for r in kept))
    assert jobs == ids[1:] + [DEMO_JOB_ID]
    assert len(kept) == 2 * 999 + 2
    assert stat.S_IMODE(path.stat().st_mode) == 0o600
    assert not list(path.parent.glob("*.tmp.*"))


def started(path):
    """How many start records the journal holds whole (a last line may be mid-write)."""
    if not path.exists():
        return 0
    return sum('"status"' not in line for line in path.read_text().split("\n")[:-1])


def test_concurrent_writers_one_killed_midway(sandbox, credentials, fake_service):
    numbers = itertools.count()
    first_picked = threading.Event()

    def stream(req):
        n = next(numbers)
        steps = [sse_event("accepted", {"job_id": f"{n:032x}"})]
        for e in DEMO_EVIDENCES * 4:
            steps += [Pause(0.05), sse_event("evidence", e)]
        if n == 0:
            first_picked.set()
            return sse(*steps, Hang())
        return sse(*steps, sse_event("result", {"evidences": DEMO_EVIDENCES,
                                                "stats": DEMO_STATS}),
                   sse_event("done", {}))

    fake_service.route("POST", STREAM_PATH, stream)
    args = [str(sandbox.binary), "--server", fake_service.url, "query", "--ticker", "AAPL",
            "问题 " * 500]

    def start():
        return subprocess.Popen(args, env=sandbox.env(), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    # The first writer's stream is picked before the others start, and never
    # ends: however slow the machine, it is still running when it is killed.
    procs = [start()]
    assert first_picked.wait(10)
    procs += [start() for _ in range(5)]
    path = journal(sandbox)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and started(path) < 6:
        time.sleep(0.01)
    procs[0].send_signal(signal.SIGKILL)
    codes = [p.wait(timeout=20) for p in procs]
    assert codes[0] == -signal.SIGKILL and codes[1:] == [0] * 5

    kept = records(path)  # every line whole: json.loads fails on an interleaved one
    starts = [r["job_id"] for r in kept if "status" not in r]
    ends = [r["job_id"] for r in kept if "status" in r]
    assert len(starts) == 6 and len(set(starts)) == 6
    assert len(ends) == 5 and set(ends) < set(starts)
    r = sandbox.run(["--json", "jobs"])
    assert sorted(j["status"] for j in json.loads(r.out)) == ["completed"] * 5 + ["started"]


def test_help_completion_and_manual_cover_jobs_and_last(run_velmar):
    assert b"--last" in run_velmar(["result", "--help"]).out
    jobs_help = run_velmar(["jobs", "--help"]).out.decode()
    assert "--ticker" in jobs_help and "--limit" in jobs_help and "Examples:" in jobs_help
    for shell in ("bash", "zsh", "fish"):
        script = run_velmar(["completion", shell]).out.decode()
        assert "jobs" in script and "last" in script and "limit" in script, shell
