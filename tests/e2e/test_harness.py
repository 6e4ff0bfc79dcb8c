"""Checks of the instruments the other tests measure with: the ALPN list the TLS
fake records, the framings of scripted replies, and the demo program's contract.
They run without the velmar binary."""

import http.client
import json
import socket
import ssl
import subprocess
import sys
from pathlib import Path

import pytest

import scenarios
from fake_service import (BlackHole, Close, FakeService, Hang, Reset, Response, json_reply, sse,
                          sse_event)

HERE = Path(__file__).resolve().parent


@pytest.mark.parametrize("offer", [["http/1.1"], ["h2", "http/1.1"], None])
def test_tls_fake_records_offered_alpn(tls_service, tls_material, offer):
    ctx = ssl.create_default_context(cafile=str(tls_material.ca_cert))
    if offer:
        ctx.set_alpn_protocols(offer)
    with socket.create_connection((tls_service.host, tls_service.port), timeout=5) as raw:
        with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            selected = s.selected_alpn_protocol()
    assert tls_service.alpn_offered == [offer or []]
    assert selected == (offer[0] if offer else None)


def _raw_exchange(svc, request):
    with socket.create_connection((svc.host, svc.port), timeout=5) as s:
        s.sendall(request)
        got = b""
        try:
            while chunk := s.recv(65536):
                got += chunk
        except ConnectionResetError:
            got += b"<RST>"
    return got


def test_framings_and_recording(fake_service):
    svc = fake_service
    svc.route("POST", "/len?q=1", json_reply({"ok": True}))
    svc.route("GET", "/chunked", sse(sse_event("ping", {}), b": c\n\n"))
    svc.route("GET", "/cut", Response(200, [], [b"abc", Close()], content_length=10))
    svc.route("GET", "/rst", Response(200, [], [b"x", Reset()], framing="close"))
    got = _raw_exchange(svc, b"POST /len?q=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n"
                             b"Authorization: Bearer t\r\n\r\n{\"a\"")
    assert got.endswith(b"Content-Length: 12\r\nConnection: close\r\n\r\n{\"ok\": true}")
    got = _raw_exchange(svc, b"GET /chunked HTTP/1.1\r\nHost: h\r\n\r\n")
    assert got.endswith(b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                        b"16\r\nevent: ping\ndata: {}\n\n\r\n5\r\n: c\n\n\r\n0\r\n\r\n")
    assert _raw_exchange(svc, b"GET /cut HTTP/1.1\r\n\r\n").endswith(
        b"Content-Length: 10\r\nConnection: close\r\n\r\nabc")
    assert _raw_exchange(svc, b"GET /rst HTTP/1.1\r\n\r\n").endswith(b"\r\n\r\nx<RST>")
    first = svc.requests[0]
    assert (first.method, first.target, first.path, first.body) == (
        "POST", "/len?q=1", "/len", b'{"a"')
    assert first.header("authorization") == "Bearer t"
    assert svc.requests[1].header("Authorization") is None


def test_hang_ends_when_service_stops():
    svc = FakeService().start()
    svc.route("GET", "/hang", sse(sse_event("ping", {}), Hang()))
    s = socket.create_connection((svc.host, svc.port), timeout=5)
    s.sendall(b"GET /hang HTTP/1.1\r\n\r\n")
    got = b""
    while b"event: ping" not in got:
        chunk = s.recv(65536)
        assert chunk, got
        got += chunk
    assert svc.stop() == []
    s.close()


def test_black_hole_accepts_and_stays_silent():
    hole = BlackHole().start()
    s = socket.create_connection((hole.host, hole.port), timeout=0.3)
    s.sendall(b"GET / HTTP/1.1\r\n\r\n")
    with pytest.raises(socket.timeout):
        s.recv(1)
    assert hole.stop() == []
    s.close()


def test_demo_program_prints_port_and_serves_scenario():
    proc = subprocess.Popen([sys.executable, str(HERE / "fake_service.py"), "--port", "0",
                             "--scenario", "demo", "--pace", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        port = int(proc.stdout.readline())
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("POST", "/auth/admin-url", body=b'{"token":"t"}',
                     headers={"Host": f"localhost:{port}"})
        assert json.loads(conn.getresponse().read()) == {
            "url": f"http://localhost:{port}/login?otp=9d41c7be20f35a68"}
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", f"/tickers/AAPL/query/jobs/{scenarios.DEMO_JOB_ID}")
        job = json.loads(conn.getresponse().read())
        assert (job["job_id"], job["status"], len(job["evidences"])) == (
            scenarios.DEMO_JOB_ID, "completed", 3)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("POST", "/tickers/AAPL/query/stream", body=b"{}")
        stream = conn.getresponse().read().decode()
        names = [line[7:] for line in stream.split("\n") if line.startswith("event: ")]
        assert names[0] == "accepted" and names[-2:] == ["result", "done"]
        assert names.count("evidence") == 3
    finally:
        proc.terminate()
        assert proc.wait(5) == 0
