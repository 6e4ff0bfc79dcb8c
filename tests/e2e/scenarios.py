"""Canned scenarios for the fake service, used by demos and by tests that need a
whole, well-behaved run rather than one scripted edge case."""

import re
import time

from replies import Pause, json_reply, sse, sse_event

DEMO_JOB_ID = "3f9c2a7e5b1d4c8f9a0e6b2d7c4f1a83"

DEMO_EVIDENCES = [
    {
        "id": 1,
        "quote": "服务业务毛利率由 2023 财年的 70.8% 提升至 2024 财年的 73.9%，\n"
                 "主要受益于 App Store 与云服务收入占比上升。",
        "docId": "aapl-10k-2024-zh",
        "title": "Apple Inc. 2024 财年年报（10-K）中文摘要",
        "canonicalUrl": "https://corpus.example/docs/aapl-10k-2024#mda-margin",
        "lineRange": [412, 415],
        "observedAt": "2024-11-01",
        "evidenceTier": "L1",
        "context": "管理层讨论与分析 · 毛利率",
    },
    {
        "id": 2,
        "quote": "Services gross margin was 74.0% in the June quarter, "
                 "up from 70.5% a year ago, driven by mix.",
        "docId": "aapl-q3fy24-call",
        "title": "Apple Q3 FY2024 Earnings Call Transcript",
        "canonicalUrl": "https://corpus.example/docs/aapl-q3fy24-call",
        "lineRange": [88],
        "observedAt": None,
        "evidenceTier": "L2",
        "context": "CFO prepared remarks",
    },
    {
        "id": 3,
        "quote": "我们预计服务业务毛利率将在 74%–75% 区间企稳；\n"
                 "监管对应用商店抽成的压力是主要下行风险。",
        "docId": "broker-note-2025-01",
        "title": "卖方研报：苹果服务业务深度跟踪（2025 年 1 月）",
        "canonicalUrl": "",
        "lineRange": [],
        "observedAt": "2025-01-15",
        "evidenceTier": "L3",
        "context": "",
    },
]

DEMO_STATS = {
    "toolCalls": 14,
    "llmCalls": 6,
    "elapsedMs": 73421,
    "searchTools": ["bm25", "vector", "sql"],
    "embeddingUnavailable": False,
}

STREAM_PATH = re.compile(r"/tickers/[^/?]+/query/stream")
JOB_PATH = re.compile(r"/tickers/[^/?]+/query/jobs/[^/?]+")


# The pauses of the demo stream before each of its evidence items, and in all.
DEMO_EVIDENCE_AT = (5, 6, 9)
DEMO_PAUSES = 10


def demo_stream(pace):
    """The event stream of a query that runs through to its result."""
    ev = DEMO_EVIDENCES
    return sse(
        b": connected\n\n",
        sse_event("accepted", {"job_id": DEMO_JOB_ID}),
        Pause(pace),
        sse_event("progress", {"phase": "规划检索", "note": "拆解为 3 个子问题"}),
        Pause(pace),
        sse_event("progress", {"phase": "规划检索", "note": ""}),
        Pause(pace),
        sse_event("progress", {"phase": "弱检索", "note": "BM25 + 向量混合召回 42 条候选"}),
        Pause(pace),
        sse_event("progress", {"phase": "弱检索"}),
        Pause(pace),
        sse_event("evidence", ev[0]),
        Pause(pace),
        sse_event("evidence", ev[1]),
        Pause(pace),
        sse_event("progress", {"phase": "强推理", "note": "逐条核验引文与时间窗"}),
        Pause(pace),
        sse_event("ping", {}),
        sse_event("progress", {"phase": "强推理"}),
        Pause(pace),
        sse_event("evidence", ev[2]),
        Pause(pace),
        sse_event("result", {"evidences": ev, "stats": DEMO_STATS}),
        sse_event("done", {}),
    )


def demo_job(pace, started):
    """The job's record: running, with the evidence found so far, until the
    latest stream (started[0], a monotonic time) would have ended; completed
    before any stream and after it."""
    def answer(req):
        if req.path.rsplit("/", 1)[-1] != DEMO_JOB_ID:
            return json_reply({"error": "job not found"}, 404)
        elapsed = None if started[0] is None else (time.monotonic() - started[0]) / pace
        if elapsed is not None and elapsed < DEMO_PAUSES:
            found = [e for e, at in zip(DEMO_EVIDENCES, DEMO_EVIDENCE_AT) if elapsed >= at]
            return json_reply({"job_id": DEMO_JOB_ID, "status": "running", "message": "",
                               "evidences": found, "stats": {}})
        return json_reply({"job_id": DEMO_JOB_ID, "status": "completed", "message": "",
                           "evidences": DEMO_EVIDENCES, "stats": DEMO_STATS})
    return answer


def demo_login_url(service):
    def answer(req):
        # Built from the Host the client sent, so the URL passes its host check
        # whichever spelling of the endpoint the client used.
        host = req.header("Host") or f"{service.host}:{service.port}"
        scheme = service.url.split(":", 1)[0]
        return json_reply({"url": f"{scheme}://{host}/login?otp=9d41c7be20f35a68"})
    return answer


def start(name, service, pace=0.4):
    if name != "demo":
        raise ValueError(f"unknown scenario {name!r}")
    started = [None]

    def stream(req):
        started[0] = time.monotonic()
        return demo_stream(pace)

    service.route("POST", STREAM_PATH, stream)
    service.route("GET", JOB_PATH, demo_job(pace, started))
    service.route("POST", "/auth/admin-url", demo_login_url(service))
    return service.start()
