"""Control bytes from outside the program never reach the terminal: ESC, BEL,
CR, backspace and other C0 bytes are put into every service-controlled field
of every readable output (and into echoed command-line values and paths), and
neither stdout nor stderr may carry one."""

import json
import re

import pytest

from fake_service import json_reply, reply, sse, sse_event

STREAM = "/tickers/AAPL/query/stream"
JOBS = re.compile(r"/tickers/AAPL/query/jobs/.+")
# Colour, window-title and cursor sequences, bell, backspace, CR, NUL, DEL.
BAD = "\x1b[31mred\x1b]0;title\x07\x08\rcr\x00\x0b\x0c\x1b[2J\x7f"
C0 = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]")
ITEM = {"id": 1, "quote": "q" + BAD + "\nline2" + BAD, "docId": BAD, "title": "t" + BAD,
        "canonicalUrl": "u" + BAD, "lineRange": [1, 2], "observedAt": "o" + BAD,
        "evidenceTier": "L" + BAD, "context": "c" + BAD}
STATS = {"toolCalls": 1, "llmCalls": 1, "elapsedMs": 5, "searchTools": ["bm25" + BAD, BAD]}
JOB_ID = "j" + BAD
ARG_JOB_ID = JOB_ID.replace("\x00", "")  # a command-line argument cannot hold NUL


def ev(name, value):
    return sse_event(name, json.dumps(value, ensure_ascii=False))


ACCEPTED = ev("accepted", {"job_id": JOB_ID})
PROGRESS = ev("progress", {"phase": "p" + BAD, "note": "n" + BAD})
EVIDENCE = ev("evidence", ITEM)
DONE = ev("done", {})


def job(status, **extra):
    return json_reply({"job_id": JOB_ID, "status": status, **extra})


# name: (stream reply, job reply, extra arguments before the question)
QUERY_CASES = {
    "result-event": (sse(ACCEPTED, PROGRESS, EVIDENCE,
                         ev("result", {"evidences": [ITEM], "stats": STATS})), None),
    "result-undecodable-evidences": (sse(ev("result", {"evidences": {"x": BAD}})), None),
    "error-event": (sse(ACCEPTED, PROGRESS, EVIDENCE,
                        ev("error", {"message": BAD, "partial": 1, "aborted": True})), None),
    "partial-after-broken-stream": (sse(ACCEPTED, EVIDENCE, DONE), job("running")),
    "terminal-job": (sse(ACCEPTED, EVIDENCE, DONE), job("aborted", message=BAD)),
    "recovered-job-completed": (sse(ACCEPTED, DONE),
                                job("completed", evidences=[ITEM], stats=STATS)),
    "error-status": (reply(500, json.dumps({"error": BAD})), None),
    "error-status-html": (reply(502, "<h1>" + BAD + "</h1>", content_type="text/html"), None),
    "bad-result-event": (sse(PROGRESS, sse_event("result", "{" + BAD)), None),
}


def assert_clean(r):
    for name, data in (("stdout", r.out), ("stderr", r.err)):
        m = C0.search(data)
        assert m is None, f"control byte {m.group()!r} on {name}: {data!r}"


@pytest.mark.parametrize("name", list(QUERY_CASES))
def test_query_outputs(sandbox, credentials, fake_service, name):
    stream, job_reply = QUERY_CASES[name]
    fake_service.route("POST", STREAM, stream)
    if job_reply is not None:
        fake_service.route("GET", JOBS, job_reply)
    r = sandbox.run(["query", "--server", fake_service.url, "--ticker", "AAPL", "q"])
    assert r.err.startswith(b"[velmar] streaming query")
    assert_clean(r)


RESULT_CASES = {
    "completed": (job("completed", evidences=[ITEM], stats=STATS), "j1"),
    "unknown-status": (job(BAD), "j1"),
    "aborted": (job("error", message=BAD, evidences=[ITEM]), ARG_JOB_ID),
    "not-found-echoes-the-job-id": (json_reply({"error": BAD}, 404), ARG_JOB_ID),
    "error-status": (json_reply({"error": BAD}, 503), "j1"),
    "not-json": (reply(200, BAD, content_type="text/plain"), "j1"),
}


@pytest.mark.parametrize("name", list(RESULT_CASES))
def test_result_outputs(sandbox, credentials, fake_service, name):
    job_reply, job_id = RESULT_CASES[name]
    fake_service.route("GET", JOBS, job_reply)
    r = sandbox.run(["result", "--server", fake_service.url, "--ticker", "AAPL", job_id])
    assert r.code in (1, 2) or r.out
    assert_clean(r)


@pytest.mark.parametrize("name,answer", [
    ("rejected-url", json_reply({"url": "https://evil.example/" + BAD})),
    ("error-status", json_reply({"error": BAD}, 401)),
])
def test_login_outputs(sandbox, credentials, fake_service, name, answer):
    fake_service.route("POST", "/auth/admin-url", answer)
    r = sandbox.run(["login", "--no-browser", "--server", fake_service.url])
    assert r.code == 1
    assert_clean(r)


def test_echoed_paths_and_endpoints(sandbox):
    d = sandbox.root / ("cfg" + "\x1b[31m\x07")
    d.mkdir()
    (d / "credentials.json").write_text("{broken")
    r = sandbox.run(["query", "--ticker", "AAPL", "q"], env_extra={"BRAXLUND_CONFIG_DIR": str(d)})
    assert r.code == 1 and "共享凭据文件损坏".encode() in r.err
    assert_clean(r)
    sandbox.write_credentials({"token": "t"})
    r = sandbox.run(["result", "--server", "http://h/?\x1b[2J\x07", "--ticker", "AAPL", "j"])
    assert r.code == 1 and b"?" in r.err
    assert_clean(r)
