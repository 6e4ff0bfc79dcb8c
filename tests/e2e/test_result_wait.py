"""result --wait follows a running job to its end and then prints exactly what
result prints for the record it ended with; query --detach leaves once the job
is named. Intervals are checked by the order of the requests and by the lower
bound that Retry-After or the back-off sets, never by an upper bound."""

import email.utils
import json
import re
import signal
import time

import pytest

from fake_service import Close, Hang, Response, json_reply, reply, sse, sse_event
from test_interrupts import E1, J, JOBS, RESUME, STREAM, Running
from texts import assert_run, human, stream_start

K = "fedcba9876543210fedcba9876543210"
E2 = {"id": 2, "quote": "服务收入占比上升", "title": "研报", "lineRange": [],
      "observedAt": None, "evidenceTier": "L3"}
ST = {"toolCalls": 3, "llmCalls": 2, "elapsedMs": 4100, "searchTools": ["bm25"]}
# One progress line of the wait, whatever it says.
PROGRESS = re.escape("[velmar] 等待 job 结束：".encode()) + rb"[^\n]*\n"
# A job request answered by closing the connection without a reply.
CLOSED = Response(framing="raw", steps=[Close()])


def job(status, evidences=(), retry_after=None, **extra):
    headers = [("Retry-After", str(retry_after))] if retry_after is not None else []
    return json_reply({"job_id": J, "status": status, "evidences": list(evidences), **extra},
                      headers=headers)


def failing(status, retry_after=None):
    headers = [("Retry-After", str(retry_after))] if retry_after is not None else []
    return reply(status, json.dumps({"error": "busy"}).encode(), headers=headers)


def running_line(count):
    return (r"\[velmar\] 等待 job 结束：running · 已有证据 %d 条 · 已等 \d+s\n" % count).encode()


def result_args(json_mode, *flags, server):
    return ((["--json"] if json_mode else [])
            + ["result", "--server", server, "--ticker", "AAPL", *flags, J])


def plain_result(sandbox, svc, final, json_mode):
    """What velmar result without --wait prints when the job request gets final."""
    svc.route("GET", JOBS, final)
    r = sandbox.run(result_args(json_mode, server=svc.url))
    svc.requests.clear()
    return r


def waited(sandbox, svc, replies, json_mode, *flags):
    svc.route("GET", JOBS, *replies)
    return sandbox.run(result_args(json_mode, "--wait", *flags, server=svc.url), timeout=30)


def assert_same_as_result(r, plain, progress_lines):
    """r ended as plain did, after the given progress lines (patterns) on stderr."""
    err = re.compile(b"".join(progress_lines) + re.escape(plain.err))
    assert_run(r, plain.code, out=plain.out, err=err)


def gaps(svc):
    times = [q.at for q in svc.requests]
    return [b - a for a, b in zip(times, times[1:])]


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("final", [
    job("completed", [E1, E2], stats=ST),
    job("aborted", [E1], message="stopped by user"),
    job("error", message="<boom>"),
    job("Queued"),
], ids=["completed", "aborted", "error", "unknown-status"])
def test_wait_follows_the_job_to_its_end(sandbox, credentials, fake_service, final, json_mode):
    plain = plain_result(sandbox, fake_service, final, json_mode)
    r = waited(sandbox, fake_service,
               [job("running", [], 1), job("running", [E1], 1), final], json_mode)
    assert_same_as_result(r, plain, [running_line(0), running_line(1), PROGRESS])
    assert [q.target for q in fake_service.requests] == [f"/tickers/AAPL/query/jobs/{J}"] * 3
    assert all(g >= 1.0 for g in gaps(fake_service)), gaps(fake_service)


def http_date(ahead):
    return email.utils.formatdate(int(time.time()) + ahead, usegmt=True)


@pytest.mark.parametrize("retry_after,least", [
    ("1", 1.0),
    (None, 2.0),  # the back-off's first step
    # A date three whole seconds ahead of the service's clock second is at
    # least two seconds ahead of whatever second the client reads.
    ("date", 2.0),
], ids=["seconds", "back-off", "http-date"])
def test_the_interval_between_polls(sandbox, credentials, fake_service, retry_after, least):
    final = job("completed", [E1], stats=ST)
    plain = plain_result(sandbox, fake_service, final, False)

    def running(req):
        value = http_date(3) if retry_after == "date" else retry_after
        return job("running", [], value)

    r = waited(sandbox, fake_service, [running, final], False)
    assert_same_as_result(r, plain, [running_line(0), PROGRESS])
    (gap,) = gaps(fake_service)
    assert gap >= least


# The replies in turn, the progress lines they leave (one per record and one
# per failure that is tried again) and the output form. The loop is the same
# in both forms, so each case runs in one of them.
@pytest.mark.parametrize("replies,lines,json_mode", [
    # 5xx replies are tried again up to three times in a row.
    ([failing(503, 1), failing(502, 1), failing(500, 1), job("completed", [E1], stats=ST)], 4,
     True),
    # A fourth failure in a row is reported as result reports it.
    ([failing(502, 1)] * 4, 3, False),
    # A record between failures starts the count again.
    ([failing(500, 1)] * 2 + [job("running", [], 1)] + [failing(502, 1)] * 3
     + [job("completed")], 7, False),
    # A rate limit that names its interval is waited out however often it
    # comes, and leaves the three retries to the failures after it; one that
    # names none counts as a failure.
    ([failing(429, 1), failing(503, 1)] * 2 + [failing(500, 1)] * 3 + [job("completed", [E1])],
     8, True),
    ([failing(429)] * 4, 3, False),
    # A connection closed without a reply is a network failure, tried again
    # after the back-off.
    ([CLOSED, job("aborted", [E1], message="m")], 2, True),
    # 404 and other 4xx replies end the wait at once.
    ([job("running", [E1], 1), failing(404)], 1, True),
    ([failing(401)], 0, False),
], ids=["5xx-then-completed", "four-5xx", "record-resets-the-count", "rate-limited",
        "four-429-without-retry-after", "closed-then-aborted",
        "404", "401"])
def test_failed_polls(sandbox, credentials, fake_service, replies, lines, json_mode):
    plain = plain_result(sandbox, fake_service, replies[-1], json_mode)
    r = waited(sandbox, fake_service, replies, json_mode)
    assert_same_as_result(r, plain, [PROGRESS] * lines)
    assert len(fake_service.requests) == len(replies)
    if replies[0] is CLOSED:
        assert gaps(fake_service)[0] >= 2.0  # the back-off's first step


def test_rate_limit_progress_names_the_interval(sandbox, credentials, fake_service):
    final = job("completed", [E1], stats=ST)
    plain = plain_result(sandbox, fake_service, final, True)
    r = waited(sandbox, fake_service, [failing(429, 2), failing(429), final], True)
    limited = re.escape("[velmar] 等待 job 结束：服务端限流，Retry-After 2s · 已有证据 0 条".encode())
    counted = re.escape("[velmar] 等待 job 结束：取 job 失败（服务端限流），第 1/3 次重试".encode())
    assert_same_as_result(r, plain, [limited + rb"[^\n]*\n", counted + rb"[^\n]*\n", PROGRESS])
    assert gaps(fake_service)[0] >= 2.0


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_wait_timeout_ends_as_a_running_job(sandbox, credentials, fake_service, json_mode):
    running = job("running", [E1], 1)
    plain = plain_result(sandbox, fake_service, running, json_mode)
    assert plain.code == 1
    started = time.monotonic()
    r = waited(sandbox, fake_service, [running], json_mode, "--wait-timeout", "2")
    assert_run(r, plain.code, out=plain.out,
               err=re.compile(b"(?:" + running_line(1) + b")+" + re.escape(plain.err)))
    # Polled after each Retry-After until the limit ran out, which the wait
    # lasts out.
    assert len(fake_service.requests) >= 2
    assert all(g >= 1.0 for g in gaps(fake_service))
    assert time.monotonic() - started >= 2.0


# A job request that is never answered.
SILENT = Response(framing="raw", steps=[Hang()])


# A wait that runs out of time ends as the last record it read left it,
# whatever the polls after that record did; only a wait that never read a
# record ends on its last failure.
@pytest.mark.parametrize("replies,ends_as", [
    ([job("running", [E1], 1), SILENT], job("running", [E1])),
    ([job("running", [E1], 5), SILENT], job("running", [E1])),
    ([job("running", [E1], 1), CLOSED], job("running", [E1])),
    ([CLOSED], CLOSED),
], ids=["poll-never-answered", "poll-due-at-the-limit", "poll-failed", "no-record-read"])
def test_wait_timeout_ends_on_the_last_record_read(sandbox, credentials, fake_service, replies,
                                                   ends_as):
    plain = plain_result(sandbox, fake_service, ends_as, True)
    started = time.monotonic()
    r = waited(sandbox, fake_service, replies, True, "--wait-timeout", "3", "--dial-timeout",
               "20")
    elapsed = time.monotonic() - started
    assert (r.code, r.out) == (plain.code, plain.out), r.err
    # The unanswered poll is cut at the limit, not at its own 20 s.
    assert elapsed < 3 + 10, elapsed


def test_a_record_of_another_job_ends_the_wait_unshown(sandbox, credentials, fake_service):
    other = json_reply({"job_id": K, "status": "running", "evidences": [E2]},
                       headers=[("Retry-After", "60")])
    r = waited(sandbox, fake_service, [job("running", [E1], 1), other], True)
    doc = json.loads(r.out)
    assert (r.code, doc["error"], doc["recoverable"]) == (1, "server_error", False)
    assert K in doc["instruction"] and "evidences" not in doc
    assert E2["quote"].encode() not in r.out + r.err
    assert len(fake_service.requests) == 2


E1_LIST = "证据 1 条：\n\n[1] 10-K — L1 / 2024-11-01 L4-5\n    > 毛利率 73.9%\n\n".encode()
INTERRUPTED = ("等待被中断（收到中断信号），该 job 可能仍在服务端运行。勿重跑原查询；"
               "稍后用 resume_command 取该 job，加 --wait 则等到它结束。")
NAMES = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM"}


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("signo", [signal.SIGINT, signal.SIGTERM], ids=["int", "term"])
def test_interrupt_while_waiting_prints_the_latest_evidence(sandbox, credentials, fake_service,
                                                           signo, json_mode):
    fake_service.route("GET", JOBS, job("running", [], 1), job("running", [E1], 60))
    run = Running(sandbox, result_args(json_mode, "--wait", server=fake_service.url))
    run.wait_stderr("已有证据 1 条".encode())
    run.signal(signo)
    r = run.finish()
    notice = f"[velmar] 收到 {NAMES[signo]}，已停止等待 job\n".encode()
    err = running_line(0) + running_line(1) + re.escape(notice)
    if json_mode:
        out = ('{\n  "command": "result",\n  "error": "interrupted",\n  "evidences": [\n'
               '    {\n      "id": 1,\n      "quote": "毛利率 73.9%",\n      "title": "10-K",\n'
               '      "lineRange": [\n        4,\n        5\n      ],\n'
               '      "observedAt": "2024-11-01",\n      "evidenceTier": "L1"\n    }\n  ],\n'
               f'  "instruction": "{INTERRUPTED}",\n  "job_id": "{J}",\n  "partial": 1,\n'
               f'  "recoverable": true,\n  "resume_command": "{RESUME}",\n  "stats": {{}}\n}}\n')
        assert_run(r, 128 + signo, out=out.encode(), err=re.compile(err))
    else:
        tail = (f"\n[velmar] 等待被中断，该 job 可能仍在服务端运行；已取得 1 条部分证据。\n"
                f"[velmar] job_id: {J}\n[velmar] 勿重跑原查询；用以下命令续取：\n"
                f"[velmar]   {RESUME}\n[velmar] 加 --wait 则等到 job 结束再取：\n"
                f"[velmar]   {RESUME} --wait\n").encode()
        assert_run(r, 128 + signo, out=E1_LIST, err=re.compile(err + re.escape(tail)))
    assert len(fake_service.requests) == 2


def test_interrupt_during_a_poll_stops_the_request(sandbox, credentials, fake_service):
    never_answered = Response(framing="raw", steps=[Hang()])
    fake_service.route("GET", JOBS, job("running", [E1], 1), never_answered)
    run = Running(sandbox, result_args(True, "--wait", server=fake_service.url))
    assert fake_service.wait_for(lambda: len(fake_service.requests) == 2)
    run.signal(signal.SIGINT)
    r = run.finish()
    assert r.code == 130
    assert json.loads(r.out)["evidences"] == [E1]


DIAL_SMALL = "--dial-timeout 必须为正整数秒。"
WAIT_SMALL = "--wait-timeout 必须为非负整数秒（0 表示不限）。"


def beyond(flag):
    return f"{flag} 不能超过 86400 秒（1 天）；修正后重试。"


NO_WAIT = "--wait-timeout 只在 --wait 时有效：加上 --wait，或去掉 --wait-timeout。"


@pytest.mark.parametrize("flags,instruction", [
    (["--wait", "--wait-timeout", "-1"], WAIT_SMALL),
    (["--wait", "--wait-timeout", "86401"], beyond("--wait-timeout")),
    (["--dial-timeout", "0"], DIAL_SMALL),
    (["--wait", "--dial-timeout=-3"], DIAL_SMALL),
    (["--dial-timeout", "86401"], beyond("--dial-timeout")),
    (["--wait-timeout", "5"], NO_WAIT),
    (["--wait-timeout", "0"], NO_WAIT),
    (["--wait", "--wait-timeout", "1.5"], None),
    (["--wait", "--wait-timeout", "99999999999999999999"], None),
    (["--dial-timeout", "abc"], None),
], ids=["wait-negative", "wait-beyond-a-day", "dial-0", "dial-negative", "dial-beyond-a-day",
        "wait-timeout-without-wait", "wait-timeout-0-without-wait", "wait-fraction",
        "wait-beyond-any-integer", "dial-not-a-number"])
def test_bad_time_limits_are_refused_before_anything_is_sent(sandbox, credentials, fake_service,
                                                             flags, instruction):
    r = sandbox.run(result_args(True, *flags, server=fake_service.url))
    doc = json.loads(r.out)
    assert (r.code, doc["command"], doc["error"], r.err) == (1, "result", "bad_request", b"")
    if instruction is not None:
        assert doc["instruction"] == instruction
    else:  # the parser's own refusal
        assert doc["instruction"].startswith("命令用法错误：")
    assert fake_service.requests == []


def test_wait_limits_in_range_are_taken(sandbox, credentials, fake_service):
    final = job("completed", [E1], stats=ST)
    plain = plain_result(sandbox, fake_service, final, False)
    r = waited(sandbox, fake_service, [final], False, "--wait-timeout", "0", "--dial-timeout",
               "86400")
    assert_same_as_result(r, plain, [PROGRESS])


def test_dial_timeout_bounds_each_request(sandbox, credentials, black_hole):
    r = sandbox.run(["--json", "result", "--server", black_hole.url, "--ticker", "AAPL",
                     "--dial-timeout", "1", J])
    doc = json.loads(r.out)
    assert (r.code, doc["error"]) == (2, "network")


# --- query --detach ---

def detach_args(svc, json_mode, *flags):
    return ((["--json"] if json_mode else [])
            + ["query", "--server", svc.url, "--ticker", "AAPL", *flags, "q"])


ACCEPTED = sse_event("accepted", json.dumps({"job_id": J}))


def test_detach_prints_the_job_id_alone(sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, sse(ACCEPTED, Hang()))
    r = sandbox.run(detach_args(fake_service, False, "--detach"))
    hint = (f"[velmar] job_id: {J}\n[velmar] job 已提交，在服务端继续运行；等它结束并取结果：\n"
            f"[velmar]   {RESUME} --wait\n").encode()
    assert_run(r, 0, out=f"{J}\n".encode(), err=stream_start() + hint)
    assert [q.method for q in fake_service.requests] == ["POST"]  # no job fetch


def test_detach_in_json(sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, sse(ACCEPTED, Hang()))
    r = sandbox.run(detach_args(fake_service, True, "--detach"))
    want = (f'{{\n  "job_id": "{J}",\n  "resume_command": "{RESUME}",\n'
            f'  "status": "running"\n}}\n').encode()
    assert_run(r, 0, out=want, err=stream_start() + f"[velmar] job_id: {J}\n".encode())


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("stream", [
    reply(401, b'{"error":"token expired"}'),
    sse(sse_event("progress", json.dumps({"phase": "规划"}))),
    sse(sse_event("error", json.dumps({"message": "boom", "aborted": True})), ACCEPTED),
], ids=["refused-401", "ends-without-job-id", "error-before-job-id"])
def test_detach_failure_before_the_job_id_is_the_query_failure(sandbox, credentials, fake_service,
                                                               stream, json_mode):
    fake_service.route("POST", STREAM, stream)
    fake_service.route("GET", JOBS, job("running"))
    plain = sandbox.run(detach_args(fake_service, json_mode))
    assert plain.code != 0
    detached = sandbox.run(detach_args(fake_service, json_mode, "--detach"))
    assert_run(detached, plain.code, out=plain.out, err=plain.err)


UNUSABLE_ID = ("服务端受理了查询，但返回的 job_id 不是 32 位小写十六进制，无法用 result 取回；该 job "
               "可能仍在服务端运行。原样重跑大概率复现；查服务端日志或上报。")


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("job_id,shown", [
    ("../x", '"../x"'),
    ("a/b", '"a/b"'),
    ("a\nb", '"a\\nb"'),
    ("ab\0cd", '"ab\\x00cd"'),
    ("\x1b[31m" + J[5:], '"\\x1b[31m' + J[5:] + '"'),
    (J.upper(), '"' + J.upper() + '"'),
    ("a" * (10 << 20), '"' + "a" * 511 + "…"),
], ids=["dot-dot", "slash", "line-feed", "nul", "escape", "upper-case", "10-MB"])
def test_detach_leaves_only_with_an_id_result_can_fetch(sandbox, credentials, fake_service,
                                                        job_id, shown, json_mode):
    fake_service.route("POST", STREAM, sse(sse_event("accepted", json.dumps({"job_id": job_id})),
                                           Hang()))
    # Ten megabytes of job id take a few seconds to read and quote.
    r = sandbox.run(detach_args(fake_service, json_mode, "--detach"), timeout=60)
    assert r.code == 1
    assert ("[velmar] 服务端返回的 job_id 无法用于取回结果：" + shown + "\n").encode() in r.err
    if json_mode:
        failure = json.loads(r.out)
        assert (failure["error"], failure["instruction"]) == ("query_failed", UNUSABLE_ID)
    else:
        assert r.out == b"" and r.err.endswith(human("query", UNUSABLE_ID))


def test_detached_job_is_followed_by_result_wait(sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, sse(ACCEPTED, Hang()))
    final = job("completed", [E1], stats=ST)
    plain = plain_result(sandbox, fake_service, final, False)
    fake_service.route("GET", JOBS, job("running", [], 1), final)
    job_id = sandbox.run(detach_args(fake_service, False, "--detach")).out.decode().strip()
    r = sandbox.run(["result", "--server", fake_service.url, "--ticker", "AAPL", job_id, "--wait"])
    assert_same_as_result(r, plain, [running_line(0), PROGRESS])


def test_query_has_no_wait_flag(sandbox, credentials, fake_service):
    r = sandbox.run(detach_args(fake_service, False, "--detach", "--wait"))
    assert r.code == 1
    assert r.err.startswith(human("query", "命令用法错误：unknown flag: --wait 修正参数后重试。"))
    assert fake_service.requests == []


def test_help_and_completion_cover_the_new_flags(run_velmar):
    result_help = run_velmar(["result", "--help"]).out.decode()
    for want in ("--wait ", "--wait-timeout int", "--dial-timeout int", "(default 600)",
                 "Examples:", "--wait --wait-timeout 300", "velmar query --detach"):
        assert want in result_help, f"result help lacks {want!r}:\n{result_help}"
    query_help = run_velmar(["query", "--help"]).out.decode()
    assert "--detach" in query_help and "Examples:" in query_help
    for shell in ("bash", "zsh", "fish"):
        script = run_velmar(["completion", shell]).out.decode()
        for flag in ("wait-timeout", "detach"):
            assert flag in script, f"{shell} completion lacks {flag}"


# query --follow: a broken stream whose job runs is followed as result --wait
# follows it, and ends as result ends for the job.
@pytest.mark.parametrize("follow,ends_as", [
    ([], None),
    (["--follow"], "completed"),
    (["--follow", "--wait-timeout", "1"], "running"),
], ids=["off-by-default", "followed-to-the-end", "wait-timeout"])
def test_query_follow(sandbox, credentials, fake_service, follow, ends_as):
    final = job("completed", [E1], stats=ST)
    plain = plain_result(sandbox, fake_service, final, True)
    fake_service.route("POST", STREAM, sse(sse_event("accepted", {"job_id": J}), Close()))
    fake_service.route("GET", JOBS, job("running", [], 1), failing(429, 1), final)
    r = sandbox.run(["--json", "query", "--server", fake_service.url, "--ticker", "AAPL", *follow,
                     "q"], timeout=30)
    doc = json.loads(r.out)
    gets = sum(q.method == "GET" for q in fake_service.requests)
    if ends_as is None:
        assert (doc["error"], gets) == ("stream_disconnected", 1), r.err
    elif ends_as == "completed":
        assert (r.code, r.out) == (plain.code, plain.out), r.err
        assert b"\xe6\x9c\x8d\xe5\x8a\xa1\xe7\xab\xaf\xe9\x99\x90\xe6\xb5\x81" in r.err  # 服务端限流
        assert gets == 3
    else:
        assert (doc["error"], doc["recoverable"]) == ("stream_disconnected", True), r.err
        assert 1 <= gets <= 2


# The fetch right after the broken stream is the follow's first poll: a rate
# limit on it is waited out as on any poll when following, and ends the
# query's one fetch when not.
@pytest.mark.parametrize("follow", [True, False], ids=["followed", "one-fetch"])
def test_query_follow_waits_out_a_rate_limit_on_the_first_fetch(sandbox, credentials,
                                                                 fake_service, follow):
    final = job("completed", [E1], stats=ST)
    plain = plain_result(sandbox, fake_service, final, True)
    fake_service.route("POST", STREAM, sse(sse_event("accepted", {"job_id": J}), Close()))
    fake_service.route("GET", JOBS, failing(429, 1), final)
    r = sandbox.run(["--json", "query", "--server", fake_service.url, "--ticker", "AAPL",
                     *(["--follow"] if follow else []), "q"], timeout=30)
    gets = [q.at for q in fake_service.requests if q.method == "GET"]
    if not follow:
        assert (json.loads(r.out)["error"], len(gets)) == ("stream_disconnected", 1), r.err
        assert "服务端限流".encode() not in r.err
        return
    assert (r.code, r.out) == (plain.code, plain.out), r.err
    assert len(gets) == 2 and gets[1] - gets[0] >= 1.0, gets
    assert re.search(re.escape("[velmar] 等待 job 结束：服务端限流，Retry-After 1s · 已有证据 0 条 · "
                               "已等 0s\n".encode()) + running_line(1).replace(b"running",
                                                                          b"completed"), r.err), r.err


def test_query_wait_timeout_needs_follow(sandbox, credentials, fake_service):
    r = sandbox.run(["--json", "query", "--server", fake_service.url, "--ticker", "AAPL",
                     "--wait-timeout", "5", "q"])
    doc = json.loads(r.out)
    assert (r.code, doc["error"]) == (1, "bad_request")
    assert "--follow" in doc["instruction"]
