"""The streaming query's display on stderr (phases, dots, notes, evidence counts,
job ids, error lines, cleaned server texts) and its idle watchdog."""

import json

import pytest

from fake_service import Hang, Pause, sse, sse_event
from texts import assert_run, stream_start

STREAM = "/tickers/AAPL/query/stream"
EMPTY_RESULT = sse_event("result", b'{"evidences":[],"stats":{}}')
NO_EVIDENCE = "（无证据）\n".encode()
EMPTY_RESULT_DOC = b'{\n  "job_id": "",\n  "evidences": [],\n  "stats": {}\n}\n'
WATCHDOG = b"\n[velmar] idle timeout after 1s of no events \xe2\x80\x94 aborting\n"


def ev(name, data):
    if not isinstance(data, (bytes, str)):
        data = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    return sse_event(name, data)


def progress(phase=None, note=None):
    return ev("progress", {k: v for k, v in (("phase", phase), ("note", note)) if v is not None})


def query(sandbox, svc, *flags, json_mode=False):
    return sandbox.run((["--json"] if json_mode else [])
                       + ["query", "--server", svc.url, "--ticker", "AAPL", *flags, "q"])


# Events before an empty result, and what they print between the start line and the end.
DISPLAY = {
    "phases-A-A-B": ([progress("A"), progress("A"), progress("B")],
                     "[velmar] A..\n[velmar] B.\n"),
    "note-of-a-phase-first-event-only": (
        [progress("A", "n1"), progress("A", "n2"), progress("B", "n3"), progress("C", "")],
        "[velmar] A (n1)..\n[velmar] B (n3).\n[velmar] C.\n"),
    "later-note-of-same-phase-not-shown": ([progress("A"), progress("A", "late")],
                                           "[velmar] A..\n"),
    "empty-phase-only-dots": ([progress(""), progress(note="x"), ev("progress", b"not json")],
                              "..."),
    "empty-phase-after-a-phase": ([progress("A"), progress("")], "[velmar] A.\n[velmar] ."),
    # Phases are told apart by their bytes as sent, not by the text shown.
    "phases-differing-in-control-characters-alone": (
        [progress("A"), progress("A\x07"), progress("A\x07"), progress("A")],
        "[velmar] A.\n[velmar] A..\n[velmar] A.\n"),
    "phase-of-control-characters-alone-opens-a-line": (
        [progress(""), progress("\x1b"), progress("\x1b"), progress("\x07"), progress("B")],
        ".[velmar] ..\n[velmar] .\n[velmar] B.\n"),
    "evidence-counts-and-discards": (
        [progress("A"), ev("evidence", b""), progress("A"), ev("evidence", {"id": 1}),
         ev("evidence", b"{oops"), ev("evidence", "{错\nx"), ev("evidence", "7"), progress("A")],
        "[velmar] A..\n[velmar]   evidence: 1\n"
        "[velmar]   丢弃无效证据碎片（5 字节，非合法 JSON）\n"
        "[velmar]   丢弃无效证据碎片（6 字节，非合法 JSON）\n"
        "[velmar]   evidence: 2\n[velmar] A.\n"),
    "accepted-lines": (
        [ev("accepted", {"job_id": "id-1"}), ev("accepted", {"job_id": ""}),
         ev("accepted", b"nope"), progress("A"), ev("accepted", {"job_id": "id-2"}),
         progress("A")],
        "[velmar] job_id: id-1\n[velmar] A.[velmar] job_id: id-2\n.\n"),
    "error-line-ends-phase-and-shows-event-count": (
        [ev("evidence", {"id": 1}), progress("A"),
         ev("error", {"message": "m", "partial": 7}), ev("error", b"{bad")],
        "[velmar]   evidence: 1\n[velmar] A.\n[velmar] error after 7 partial evidences: m\n"
        "[velmar] error after 0 partial evidences: \n"),
    "crlf-lines-and-data-without-blank": (
        [b'event: progress\r\ndata:{"phase":\r\ndata: "A"}\r\n\r\n', progress("A")],
        "[velmar] A..\n"),
    "other-events-print-nothing": (
        [progress("A"), ev("ping", b""), ev("done", {}), ev("whatever", b"x"), b": c\n\n",
         progress("A")], "[velmar] A..\n"),
    "server-texts-cleaned-job-id-too": (
        [progress("读\t取\r\n中\x1b[0m", "n\x07ote\x7f"), progress("阶" * 600),
         ev("accepted", {"job_id": "raw\tid\x1b"}),
         ev("error", {"message": "bad\nthing\x00", "partial": 1})],
        "[velmar] 读 取  中[0m (note).\n[velmar] " + "阶" * 512 + "….[velmar] job_id: raw id\n"
        "\n[velmar] error after 1 partial evidences: bad thing\n"),
}


@pytest.mark.parametrize("name", list(DISPLAY))
def test_progress_display(sandbox, credentials, fake_service, name):
    events, shown = DISPLAY[name]
    fake_service.route("POST", STREAM, sse(*events, EMPTY_RESULT))
    r = query(sandbox, fake_service)
    assert_run(r, 0, out=NO_EVIDENCE, err=stream_start() + shown.encode())


def test_last_accepted_id_is_the_job_id_and_progress_stays_on_stderr_under_json(
        sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, sse(
        ev("accepted", {"job_id": "id-1"}), progress("A", "n"), ev("accepted", {"job_id": "id-2"}),
        EMPTY_RESULT))
    r = query(sandbox, fake_service, json_mode=True)
    shown = b"[velmar] job_id: id-1\n[velmar] A (n).[velmar] job_id: id-2\n\n"
    want = b'{\n  "job_id": "id-2",\n  "evidences": [],\n  "stats": {}\n}\n'
    assert_run(r, 0, out=want, err=stream_start() + shown)


KEEP_ALIVE_COMMENTS = [s for _ in range(10) for s in (b": keep-alive\n", Pause(0.3))]


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("plan", [[Hang()], KEEP_ALIVE_COMMENTS + [EMPTY_RESULT]],
                         ids=["silent", "comments-only"])
def test_stream_without_events_is_aborted_by_the_watchdog(sandbox, credentials, fake_service,
                                                          plan, json_mode):
    # Comment lines are not events, so they do not reset the idle clock.
    fake_service.route("POST", STREAM, sse(*plan))
    r = query(sandbox, fake_service, "--idle-timeout", "1", json_mode=json_mode)
    err = stream_start(idle=1) + WATCHDOG
    if json_mode:
        want = ('{"command":"query","error":"network","recoverable":true,"resume_command":null,'
                '"instruction":"连不上服务端或请求超时：context canceled'
                ' 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}\n')
        assert_run(r, 2, out=want.encode(), err=err)
    else:
        assert_run(r, 2, err=err + ("[velmar] query 连不上服务端或请求超时：context canceled"
                                    " 确认网络可达且 --server/VELMAR_SERVER_URL"
                                    " 指向正确地址后重试。\n").encode())


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_pings_keep_a_slow_stream_alive(sandbox, credentials, fake_service, json_mode):
    pings = [s for _ in range(6) for s in (ev("ping", b""), Pause(0.5))]
    fake_service.route("POST", STREAM, sse(*pings, EMPTY_RESULT))
    r = query(sandbox, fake_service, "--idle-timeout", "1", json_mode=json_mode)
    out = EMPTY_RESULT_DOC if json_mode else NO_EVIDENCE
    assert_run(r, 0, out=out, err=stream_start(idle=1))
