"""The login request's transport: TLS with a throwaway CA, the ALPN list the
client offers with and without VELMAR_ENABLE_HTTP2, and forward proxies."""

import pytest

from fake_service import json_reply, refused_port
from texts import JSON_TEXT, assert_no_token, assert_run, between

LOGIN = "/auth/admin-url"
# The envelope and the readable line of a request that failed with a library's message.
REQUEST_FAILED_JSON = between(
    ('{"command":"login","error":"network","recoverable":true,"resume_command":"velmar login",'
     '"instruction":"连不上服务端或请求超时：request failed: ').encode(),
    ' 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}\n'.encode(), JSON_TEXT)
REQUEST_FAILED_HUMAN = between("[velmar] login 网络故障: request failed: ".encode(), b"\n")


def _serve_login(svc, path="/login?otp=1"):
    url = svc.url + path
    svc.route("POST", LOGIN, json_reply({"url": url}))
    return url


def test_https_with_trusted_ca_speaks_http1(sandbox, credentials, tls_service, tls_material):
    url = _serve_login(tls_service)
    r = sandbox.run(["login", "--server", tls_service.url, "--no-browser"],
                    env_extra={"SSL_CERT_FILE": str(tls_material.ca_cert)})
    assert_run(r, 0, out=(url + "\n").encode(), err=b"")
    assert tls_service.alpn_offered == [["http/1.1"]]
    assert tls_service.alpn_selected == ["http/1.1"]
    assert tls_service.requests[0].header("Authorization") == "Bearer " + credentials


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_https_without_trusting_the_ca_is_a_network_failure(sandbox, credentials, tls_service,
                                                             json_mode):
    _serve_login(tls_service)
    r = sandbox.run((["--json"] if json_mode else []) + ["login", "--server", tls_service.url])
    if json_mode:
        assert_run(r, 2, out=REQUEST_FAILED_JSON)
    else:
        assert_run(r, 2, err=REQUEST_FAILED_HUMAN)
    assert_no_token(r)
    assert tls_service.requests == [], "nothing may be sent over an unverified connection"
    assert tls_service.wait_for(lambda: tls_service.tls_errors), "the client should refuse the handshake"


@pytest.mark.parametrize("value,offers_h2", [
    (None, False), ("", False), ("1", True), ("0", True),
], ids=["unset", "empty", "one", "zero"])
def test_alpn_offer_follows_enable_http2(sandbox, credentials, tls_service, tls_material, value,
                                         offers_h2):
    url = _serve_login(tls_service)
    r = sandbox.run(["login", "--server", tls_service.url, "--no-browser"],
                    env_extra={"SSL_CERT_FILE": str(tls_material.ca_cert),
                               "VELMAR_ENABLE_HTTP2": value})
    assert len(tls_service.alpn_offered) >= 1, f"no TLS connection seen; stderr: {r.err!r}"
    offered = tls_service.alpn_offered[0]
    if offers_h2:
        assert "h2" in offered and "http/1.1" in offered, offered
        assert tls_service.alpn_selected[0] == "h2"
    else:
        assert offered == ["http/1.1"]
        assert_run(r, 0, out=(url + "\n").encode(), err=b"")


def test_http_proxy_is_used_for_plain_http(sandbox, credentials, fake_service, forward_proxy):
    url = _serve_login(fake_service)
    r = sandbox.run(["login", "--server", fake_service.url, "--no-browser"],
                    env_extra={"http_proxy": forward_proxy.url})
    assert_run(r, 0, out=(url + "\n").encode(), err=b"")
    (req,) = fake_service.requests
    assert "velmar-e2e-proxy" in (req.header("Via") or ""), req.headers
    assert req.header("Authorization") == "Bearer " + credentials


def test_https_proxy_tunnels_tls(sandbox, credentials, tls_service, tls_material, forward_proxy):
    url = _serve_login(tls_service)
    r = sandbox.run(["login", "--server", tls_service.url, "--no-browser"],
                    env_extra={"HTTPS_PROXY": forward_proxy.url,
                               "SSL_CERT_FILE": str(tls_material.ca_cert)})
    assert_run(r, 0, out=(url + "\n").encode(), err=b"")
    assert f"CONNECT 127.0.0.1:{tls_service.port}" in forward_proxy.log(), forward_proxy.log()


def test_dead_proxy_fails_the_request(sandbox, credentials, fake_service):
    _serve_login(fake_service)
    r = sandbox.run(["--json", "login", "--server", fake_service.url],
                    env_extra={"http_proxy": f"http://127.0.0.1:{refused_port()}"})
    assert_run(r, 2, out=REQUEST_FAILED_JSON)
    assert fake_service.requests == []
