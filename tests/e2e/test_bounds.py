"""Bounded resources and exact requests: small compressed replies that inflate
past the body bounds, credentials files that are not plain small files, job ids
"." and "..", endpoints with a query or fragment part, an oversized reply
header, and a result that cannot be written to stdout."""

import functools
import json
import os
import re
import subprocess
import zlib

import pytest

from fake_service import Response, Send, json_reply, sse, sse_event
from texts import assert_run, stream_start

J = "0123456789abcdef0123456789abcdef"
RESUME = f"velmar result --ticker AAPL {J}"
STREAM = "/tickers/AAPL/query/stream"
JOBS = re.compile(r"/tickers/AAPL/query/jobs/.+")
MB = 1 << 20
E1 = {"id": 1, "quote": "q", "title": "t", "evidenceTier": "L1"}
PARTIAL = ("流在返回完整结果前中断，且未能自动恢复。勿重跑原查询；用 resume_command 取该 job"
           "（仍在运行则稍后再取）。")
# E1 as velmar prints it inside a JSON document.
E1_ITEMS = ('  "evidences": [\n'
            '    {\n'
            '      "id": 1,\n'
            '      "quote": "q",\n'
            '      "title": "t",\n'
            '      "evidenceTier": "L1"\n'
            '    }\n'
            '  ],\n')
PARTIAL_E1 = ('{\n'
              '  "command": "query",\n'
              '  "error": "stream_disconnected",\n'
              + E1_ITEMS +
              f'  "instruction": "{PARTIAL}",\n'
              f'  "job_id": "{J}",\n'
              '  "partial": 1,\n'
              '  "recoverable": true,\n'
              f'  "resume_command": "{RESUME}",\n'
              '  "stats": {}\n'
              '}\n').encode()


def gzip_of(head, filler_mb=0, tail=b"", filler=b"a"):
    """gzip bytes of head, filler_mb megabytes of filler, then tail."""
    z = zlib.compressobj(6, zlib.DEFLATED, 31)
    out = [z.compress(head)]
    block = filler * MB
    out += [z.compress(block) for _ in range(filler_mb)]
    out += [z.compress(tail), z.flush()]
    return b"".join(out)


@functools.lru_cache(maxsize=None)
def job_record_bomb():
    """A job record of about 1 GB that travels as about 1 MB."""
    return gzip_of(b'{"status":"completed","message":"', 1024, b'"}')


def gz_reply(status, body, content_type="application/json"):
    return Response(status, [("Content-Type", content_type), ("Content-Encoding", "gzip")],
                    [Send(body)])


def frag(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode()


def query(sandbox, fake_service, *flags):
    return sandbox.run(["--json", "query", "--server", fake_service.url, "--ticker", "AAPL",
                        *flags, "q"], timeout=60)


# --- body bounds ---

ERROR_BOMB = gzip_of(b'{"error":"', 8, b'"}')  # 8 MB of error text in about 8 KB


# The envelope of each command.
ERROR_REPLY_BOUND = {
    "query": ('{"command":"query","error":"server_error","recoverable":false,"resume_command":null,'
              '"instruction":"服务端内部错误 [HTTP 500]：error reply larger than 1048576 bytes'
              ' 重试大概率复现；查服务端日志或上报。"}\n'),
    "result": ('{"command":"result","error":"server_error","recoverable":false,'
               '"resume_command":null,"instruction":"服务端内部错误 [HTTP 500]：error reply larger'
               ' than 1048576 bytes 重试大概率复现；查服务端日志或上报。"}\n'),
    "login": ('{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
              '"instruction":"服务端内部错误 [HTTP 500]：error reply larger than 1048576 bytes'
              ' 重试大概率复现；查服务端日志或上报。"}\n'),
}


@pytest.mark.parametrize("command", list(ERROR_REPLY_BOUND))
def test_error_reply_bound(sandbox, credentials, fake_service, command):
    fake_service.route("POST", STREAM, gz_reply(500, ERROR_BOMB))
    fake_service.route("GET", JOBS, gz_reply(500, ERROR_BOMB))
    fake_service.route("POST", "/auth/admin-url", gz_reply(500, ERROR_BOMB))
    if command == "query":
        r, err = query(sandbox, fake_service), stream_start()
    elif command == "result":
        r, err = sandbox.run(["--json", "result", "--server", fake_service.url, "--ticker",
                              "AAPL", J]), b""
    else:
        r, err = sandbox.run(["--json", "login", "--no-browser", "--server",
                              fake_service.url]), b""
    assert_run(r, 1, out=ERROR_REPLY_BOUND[command].encode(), err=err)


@pytest.mark.parametrize("flags", [[], ["--wait"]], ids=["result", "result-wait"])
def test_job_record_bound_on_result(sandbox, credentials, fake_service, flags):
    # The same reply would come again: a wait does not ask for it twice.
    fake_service.route("GET", JOBS, gz_reply(200, job_record_bomb()))
    r = sandbox.run(["--json", "result", "--server", fake_service.url, "--ticker", "AAPL", *flags,
                     J], timeout=60)
    want = ('{"command":"result","error":"server_error","recoverable":false,"resume_command":null,'
            '"instruction":"服务端返回的 job 记录超过 256 MiB 上限，已停止接收。重试大概率复现；'
            '查服务端日志或上报。"}\n')
    assert_run(r, 1, out=want.encode())
    assert len(fake_service.requests) == 1


def test_login_reply_bound(sandbox, credentials, fake_service):
    fake_service.route("POST", "/auth/admin-url", gz_reply(200, job_record_bomb()))
    r = sandbox.run(["--json", "login", "--no-browser", "--server", fake_service.url], timeout=60)
    want = ('{"command":"login","error":"server_error","recoverable":false,'
            '"resume_command":null,"instruction":"服务端返回的登录回复超过 256 MiB 上限，已停止接收。'
            '重试大概率复现；查服务端日志或上报。"}\n')
    assert_run(r, 1, out=want.encode())


def test_job_record_bound_on_recovery_keeps_the_fragments(sandbox, credentials, fake_service):
    fake_service.route("POST", STREAM, sse(sse_event("accepted", frag({"job_id": J})),
                                           sse_event("evidence", frag(E1))))
    fake_service.route("GET", JOBS, gz_reply(200, job_record_bomb()))
    r = query(sandbox, fake_service)
    want = PARTIAL_E1
    assert_run(r, 1, out=want,
               err=stream_start() + f"[velmar] job_id: {J}\n[velmar]   evidence: 1\n".encode())


EVENT_LIMIT = "read stream: event larger than 67108864 bytes"


@pytest.mark.parametrize("before", ["nothing", "progress", "job-id"])
def test_single_event_bound(sandbox, credentials, fake_service, before):
    head = {"nothing": b"",
            "progress": sse_event("progress", frag({"phase": "A"})),
            "job-id": sse_event("accepted", frag({"job_id": J})) + sse_event("evidence", frag(E1))
            }[before]
    # One data line of 65 MB, sent as about 65 KB.
    stream = gzip_of(head + b"event: evidence\ndata: ", 65, b"\n\n")
    fake_service.route("POST", STREAM, gz_reply(200, stream, "text/event-stream"))
    fake_service.route("GET", JOBS, json_reply({"status": "running", "evidences": []}))
    r = query(sandbox, fake_service)
    stopped = f"[velmar] 已停止接收：{EVENT_LIMIT}\n".encode()
    if before == "job-id":
        err = f"[velmar] job_id: {J}\n[velmar]   evidence: 1\n".encode() + stopped
        assert_run(r, 1, out=PARTIAL_E1, err=stream_start() + err)
        return
    # A broken stream, not the network, whether or not an event came before.
    want = ('{"command":"query","error":"query_failed","recoverable":false,'
            '"resume_command":null,"instruction":"服务端流中的单个事件超出上限，已停止接收：'
            'read stream: event larger than 67108864 bytes'
            ' 原样重跑大概率复现；请检查查询或联系运维。"}\n').encode()
    progress = b"[velmar] A.\n" if before == "progress" else b""
    assert_run(r, 1, out=want, err=stream_start() + progress + stopped)


def test_oversized_reply_header_says_so(sandbox, credentials, fake_service):
    fake_service.route("GET", JOBS, Response(200, [("X-Big", "a" * 200_000)], [Send(b"{}")]))
    r = sandbox.run(["--json", "result", "--server", fake_service.url, "--ticker", "AAPL", J])
    want = ('{"command":"result","error":"network","recoverable":true,"resume_command":null,'
            '"instruction":"连不上服务端或请求超时：request failed: reply header larger than'
            ' 102400 bytes 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}\n')
    assert_run(r, 2, out=want.encode())


# --- credentials file ---

# The envelope with the credentials path in place of %s.
NOT_REGULAR = ('{"command":"result","error":"credentials_error","recoverable":false,'
               '"resume_command":null,"instruction":"读取共享凭据失败：共享凭据文件损坏（%s）：'
               'not a regular file"}\n')
TOO_LARGE = ('{"command":"result","error":"credentials_error","recoverable":false,'
             '"resume_command":null,"instruction":"读取共享凭据失败：共享凭据文件损坏（%s）：'
             'larger than 1048576 bytes"}\n')


@pytest.mark.parametrize("kind,want", [
    ("dev-zero-link", NOT_REGULAR), ("fifo", NOT_REGULAR), ("sparse-2gb", TOO_LARGE),
    ("token-over-1mb", TOO_LARGE),
], ids=["dev-zero-link", "fifo", "sparse-2gb", "token-over-1mb"])
def test_credentials_that_are_not_a_small_regular_file(sandbox, fake_service, kind, want):
    path = sandbox.credentials_path
    if kind == "dev-zero-link":
        os.symlink("/dev/zero", path)
    elif kind == "fifo":
        os.mkfifo(path)  # nobody ever writes: a blocking open would hang
    elif kind == "sparse-2gb":
        with open(path, "wb") as f:
            f.truncate(2 << 30)
    else:
        sandbox.write_credentials({"token": "t" * (MB + 1)})
    r = sandbox.run(["--json", "result", "--server", fake_service.url, "--ticker", "AAPL", J],
                    timeout=5)
    assert_run(r, 1, out=(want % path).encode())
    assert fake_service.requests == []


# --- exact requests ---

@pytest.mark.parametrize("job_id", [".", "..", ""])
def test_job_ids_that_a_path_would_resolve_stay_local(sandbox, credentials, fake_service,
                                                      job_id):
    r = sandbox.run(["--json", "result", "--server", fake_service.url, "--ticker", "AAPL", job_id])
    want = ('{"command":"result","error":"bad_request","recoverable":false,"resume_command":null,'
            '"instruction":"job_id 不合法（不能为空、\\".\\" 或 \\"..\\"）：\\"%s\\"。'
            '用 query 输出的 resume_command 中的 job_id。"}\n' % job_id)
    assert_run(r, 1, out=want.encode())
    assert fake_service.requests == []


# The arguments of each command, and its envelope with the server address in place of %s.
REFUSED_ENDPOINT = {
    "query": (["query", "--ticker", "AAPL", "q"],
              '{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
              '"instruction":"服务端地址不能含查询串或片段（? 或 #）：\\"%s\\"'
              ' 修正 --server / VELMAR_SERVER_URL 后重试。"}\n'),
    "result": (["result", "--ticker", "AAPL", J],
               '{"command":"result","error":"bad_request","recoverable":false,'
               '"resume_command":null,"instruction":"服务端地址不能含查询串或片段（? 或 #）：'
               '\\"%s\\" 修正 --server / VELMAR_SERVER_URL 后重试。"}\n'),
    "login": (["login", "--no-browser"],
              '{"command":"login","error":"bad_request","recoverable":false,"resume_command":null,'
              '"instruction":"服务端地址不能含查询串或片段（? 或 #）：\\"%s\\"'
              ' 修正 --server / VELMAR_SERVER_URL 后重试。"}\n'),
}


@pytest.mark.parametrize("suffix", ["/?", "#", "/v1?x=1", "/#frag"])
@pytest.mark.parametrize("command", list(REFUSED_ENDPOINT))
def test_endpoint_with_query_or_fragment_is_refused(sandbox, credentials, fake_service, command,
                                                    suffix):
    server = fake_service.url + suffix
    args, want = REFUSED_ENDPOINT[command]
    r = sandbox.run(["--json", "--server", server, *args])
    assert_run(r, 1, out=(want % server).encode())
    assert fake_service.requests == []


# --- stdout that cannot be written ---

@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_result_that_cannot_be_written_fails(sandbox, credentials, fake_service, json_mode):
    fake_service.route("GET", JOBS, json_reply({"status": "completed", "evidences": [E1]}))
    args = ["result", "--server", fake_service.url, "--ticker", "AAPL", J]
    with open("/dev/full", "wb") as full:
        p = subprocess.run([str(sandbox.binary), *(["--json"] if json_mode else []), *args],
                           env=sandbox.env(), stdin=subprocess.DEVNULL, stdout=full,
                           stderr=subprocess.PIPE, timeout=10)
    assert p.returncode == 1
    assert p.stderr == "[velmar] 结果未能写入 stdout：No space left on device\n".encode()


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_result_to_a_closed_pipe_fails_quietly(sandbox, credentials, fake_service, json_mode):
    fake_service.route("GET", JOBS, json_reply({"status": "completed", "evidences": [E1]}))
    r, w = os.pipe()
    os.close(r)
    try:
        p = subprocess.run([str(sandbox.binary), *(["--json"] if json_mode else []), "result",
                            "--server", fake_service.url, "--ticker", "AAPL", J],
                           env=sandbox.env(), stdin=subprocess.DEVNULL, stdout=w,
                           stderr=subprocess.PIPE, timeout=10)
    finally:
        os.close(w)
    assert (p.returncode, p.stderr) == (1, b"")


def test_query_whose_reader_leaves_early_fails_quietly(sandbox, credentials, fake_service):
    # A result far larger than a pipe holds, read by `head -c100`.
    big = [dict(E1, id=i, quote="q" * 1000) for i in range(1, 2001)]
    fake_service.route("POST", STREAM, sse(sse_event("result", frag({"evidences": big}))))
    cmd = (f"'{sandbox.binary}' --json query --server {fake_service.url} --ticker AAPL q"
           " 2>err.txt | head -c100 >/dev/null; echo ${PIPESTATUS[0]}")
    p = subprocess.run(["/bin/bash", "-c", cmd], env=sandbox.env(), cwd=sandbox.root,
                       capture_output=True, timeout=30)
    assert p.stdout == b"1\n"
    assert (sandbox.root / "err.txt").read_bytes() == stream_start()
