"""The login command over plain HTTP: the printed URL and the one opener call,
every failure row in both output forms, the URL check, and the credentials
file. No output may ever carry the bearer token."""

import json
from dataclasses import dataclass

import pytest

from fake_service import Close, Reset, Response, json_reply, refused_port, reply
from texts import (MISSING_CREDENTIALS, MISSING_CREDENTIALS_INSTRUCTION,
                   MISSING_CREDENTIALS_LOGIN_TEXT, NETWORK_PREFIX, NETWORK_SUFFIX,
                   STATUS_CATEGORY, TOKEN, Wild, assert_no_token, assert_run, envelope, human,
                   status_instruction)

LOGIN = "/auth/admin-url"
# Sub-delimiters that a shell would split or expand; RFC 3986 allows them in a query.
SHELL_BAIT = "/login?otp=ab12&next=%2Fhome;x=$(id)'q'"


def login_args(endpoint, *extra, json_mode=False):
    return (["--json"] if json_mode else []) + ["login", "--server", endpoint, *extra]


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("extra", [[], ["stray-word"]], ids=["plain", "stray-arg"])
def test_success_prints_url_and_opens_it_once(sandbox, credentials, fake_service, json_mode, extra):
    url = fake_service.url + SHELL_BAIT
    fake_service.route("POST", LOGIN, json_reply({"url": url, "expires_in": 300}))
    r = sandbox.run(login_args(fake_service.url, *extra, json_mode=json_mode))
    assert_run(r, 0, out=(url + "\n").encode(), err=b"")
    calls = sandbox.wait_opener_calls(1)
    assert [c.args for c in calls] == [[url]], "opener must get the URL as its one argument"
    assert calls[0].program in ("open", "xdg-open")
    (req,) = fake_service.requests
    assert (req.method, req.target, req.body) == ("POST", LOGIN, b'{"token":"tok-SECRET-123"}')
    assert req.header("Authorization") == "Bearer " + TOKEN
    assert req.header("Content-Type") == "application/json"


@pytest.mark.parametrize("make_url", [
    lambda ep: ep.replace("http://", "HTTP://") + "/login?otp=1",
    lambda ep: ep.replace("http://", "http://user:pw@") + "/login?otp=1",
    lambda ep: ep.replace("http://", "https://") + "/login",
], ids=["scheme-in-capitals", "userinfo", "https-same-host"])
def test_url_passing_the_check_is_printed_unchanged(sandbox, credentials, fake_service, make_url):
    url = make_url(fake_service.url)
    fake_service.route("POST", LOGIN, json_reply({"url": url}))
    assert_run(sandbox.run(login_args(fake_service.url)), 0, out=(url + "\n").encode(), err=b"")
    assert [c.args for c in sandbox.wait_opener_calls(1)] == [[url]]


def test_no_browser_prints_url_and_starts_nothing(sandbox, credentials, fake_service):
    url = fake_service.url + "/login?otp=1"
    fake_service.route("POST", LOGIN, json_reply({"url": url}))
    r = sandbox.run(login_args(fake_service.url, "--no-browser"))
    assert_run(r, 0, out=(url + "\n").encode(), err=b"")
    assert sandbox.settle_opener(1.0) == []


def test_missing_opener_still_prints_url(sandbox, credentials, fake_service):
    url = fake_service.url + "/login?otp=1"
    fake_service.route("POST", LOGIN, json_reply({"url": url}))
    empty = sandbox.root / "empty-bin"
    empty.mkdir()
    r = sandbox.run(login_args(fake_service.url), env_extra={"PATH": str(empty)})
    assert_run(r, 0, out=(url + "\n").encode(), err=b"")


@pytest.mark.parametrize("flag,env_value", [
    ("svc", "refused"), ("", "svc"), (None, "svc"),
], ids=["flag-beats-env", "empty-flag-uses-env", "env-only"])
def test_endpoint_from_flag_or_environment(sandbox, credentials, fake_service, flag, env_value):
    dead = f"http://127.0.0.1:{refused_port()}"
    pick = {"svc": fake_service.url, "refused": dead, "": ""}
    url = fake_service.url + "/login"
    fake_service.route("POST", LOGIN, json_reply({"url": url}))
    args = ["login", "--no-browser"] + ([] if flag is None else ["--server", pick[flag]])
    r = sandbox.run(args, env_extra={"VELMAR_SERVER_URL": pick[env_value]})
    assert_run(r, 0, out=(url + "\n").encode(), err=b"")


@pytest.mark.parametrize("content", [{"token": ""}, {}, b"null"], ids=["empty", "absent", "null"])
def test_empty_token_sends_no_authorization_header(sandbox, fake_service, content):
    sandbox.write_credentials(content)
    url = fake_service.url + "/login"
    fake_service.route("POST", LOGIN, json_reply({"url": url}))
    assert_run(sandbox.run(login_args(fake_service.url, "--no-browser")), 0,
               out=(url + "\n").encode(), err=b"")
    (req,) = fake_service.requests
    assert "authorization" not in req.header_names()
    assert req.body == b'{"token":""}'


@dataclass
class Failure:
    reply: Response
    category: str
    instruction: object  # str or Wild
    readable: object  # str or Wild
    code: int = 1
    endpoint: str = None  # default: the fake service

    @property
    def recoverable(self):
        return self.category == "network"

    @property
    def resume(self):
        return "velmar login" if self.category == "network" else None


def network(inner_prefix, **kw):
    """A failure without HTTP status; the library's text follows inner_prefix."""
    return Failure(kw.pop("reply", None), "network",
                   Wild(NETWORK_PREFIX + inner_prefix, NETWORK_SUFFIX),
                   Wild("网络故障: " + inner_prefix), code=2, **kw)


def by_status(status, body, detail, **kw):
    return Failure(reply(status, body), STATUS_CATEGORY.get(status, "server_error"),
                   status_instruction(status, detail), f"失败 [HTTP {status}]: {detail}", **kw)


def rejected(url, reason, cleaned_url=None, body=None):
    """The URL check failed; body overrides the reply that carries url."""
    cleaned = url if cleaned_url is None else cleaned_url
    answer = json_reply({"url": url}) if body is None else reply(200, body)
    if isinstance(reason, Wild):
        return Failure(answer, "server_error",
                       Wild("服务端返回的登录 URL 未通过校验（" + reason.prefix,
                            "），已拒绝打开浏览器。原始返回：" + cleaned),
                       Wild("服务端返回的登录 URL 未通过校验（" + reason.prefix,
                            "），不打开浏览器。原始返回: " + cleaned))
    return Failure(answer, "server_error",
                   f"服务端返回的登录 URL 未通过校验（{reason}），已拒绝打开浏览器。原始返回：{cleaned}",
                   f"服务端返回的登录 URL 未通过校验（{reason}），不打开浏览器。原始返回: {cleaned}")


def host_mismatch(got, want):
    return f'host "{got}" 与请求端点 host "{want}" 不一致'


NO_SCHEME = 'scheme "" 不是 http/https'
DETAIL_RAW = 'boom <b> & "q"\n\tnext'
DETAIL_CLEAN = 'boom <b> & "q"  next'

# Each case is built from the fake service's host:port.
FAILURES = {
    "200-empty-object": lambda hp: rejected("", NO_SCHEME, body=b"{}"),
    "200-null": lambda hp: rejected("", NO_SCHEME, body=b"null"),
    "200-url-number": lambda hp: network("decode response: ", reply=reply(200, b'{"url":42}')),
    "200-not-json": lambda hp: network(
        "decode response: ", reply=reply(200, b"<html>ok</html>", content_type="text/html")),
    "200-body-cut-short": lambda hp: network("read response: ", reply=Response(
        200, [("Content-Type", "application/json")], [b'{"url":"http://', Close()],
        content_length=200)),
    "reset-before-reply": lambda hp: network(
        "request failed: ", reply=Response(framing="raw", steps=[Reset()])),
    "refused": lambda hp: network(
        "request failed: ", endpoint=f"http://127.0.0.1:{refused_port()}"),
    "500-json-detail": lambda hp: by_status(
        500, json.dumps({"error": DETAIL_RAW}).encode(), DETAIL_CLEAN),
    "500-html": lambda hp: by_status(500, b"<html>\r\n<h1>oops</h1></html>",
                                     "<html>  <h1>oops</h1></html>"),
    "401": lambda hp: by_status(401, b'{"error":"token expired"}', "token expired"),
    "403": lambda hp: by_status(403, b'{"error":"no qx grant"}', "no qx grant"),
    "400": lambda hp: by_status(400, b'{"error":"bad token shape","code":7}', "bad token shape"),
    "404-empty-body": lambda hp: by_status(404, b"", ""),
    "201-with-url": lambda hp: by_status(201, b'{"url":"http://%s/login"}' % hp.encode(),
                                         '{"url":"http://%s/login"}' % hp),
    "scheme-javascript": lambda hp: rejected(
        "javascript:alert(1)", 'scheme "javascript" 不是 http/https'),
    "scheme-file": lambda hp: rejected("file:///etc/passwd", 'scheme "file" 不是 http/https'),
    "relative-reference": lambda hp: rejected("/login?otp=1", NO_SCHEME),
    "unparsable": lambda hp: rejected("http://[::1/login", Wild("无法解析: ")),
    "port-omitted": lambda hp: rejected(
        "http://127.0.0.1/login", host_mismatch("127.0.0.1", hp)),
    "port-80": lambda hp: rejected(
        "http://127.0.0.1:80/login", host_mismatch("127.0.0.1:80", hp)),
    "port-leading-zero": lambda hp: rejected(
        f"http://127.0.0.1:0{hp.split(':')[1]}/login",
        host_mismatch(f"127.0.0.1:0{hp.split(':')[1]}", hp)),
    "userinfo-hides-host": lambda hp: rejected(
        f"http://{hp}@evil.example/login", host_mismatch("evil.example", hp)),
    "control-chars-cleaned": lambda hp: rejected(
        "http://evil.example/a\x1b[31mb\x7fc\td", Wild("无法解析: "),
        cleaned_url="http://evil.example/a[31mbc d"),
}


def _login_with(sandbox, fake_service, case, json_mode):
    fake_service.route("POST", LOGIN, case.reply or json_reply({"url": ""}))
    return sandbox.run(login_args(case.endpoint or fake_service.url, json_mode=json_mode))


@pytest.mark.parametrize("name", list(FAILURES))
def test_failure_in_json_form(sandbox, credentials, fake_service, name):
    case = FAILURES[name](f"127.0.0.1:{fake_service.port}")
    r = _login_with(sandbox, fake_service, case, json_mode=True)
    want = envelope("login", case.category, case.recoverable, case.resume, case.instruction)
    assert_run(r, case.code, out=want, err=b"")
    assert_no_token(r)


@pytest.mark.parametrize("name", list(FAILURES))
def test_failure_in_human_form(sandbox, credentials, fake_service, name):
    case = FAILURES[name](f"127.0.0.1:{fake_service.port}")
    r = _login_with(sandbox, fake_service, case, json_mode=False)
    assert_run(r, case.code, out=b"", err=human("login", case.readable))
    assert_no_token(r)
    if case.category == "server_error" and case.reply.status == 200:
        assert sandbox.settle_opener() == [], "a rejected URL must not be opened"


def test_host_differing_in_letter_case_is_rejected(sandbox, credentials, fake_service):
    endpoint = f"http://localhost:{fake_service.port}"
    url = f"http://LOCALHOST:{fake_service.port}/login"
    fake_service.route("POST", LOGIN, json_reply({"url": url}))
    reason = host_mismatch(f"LOCALHOST:{fake_service.port}", f"localhost:{fake_service.port}")
    r = sandbox.run(login_args(endpoint, json_mode=True))
    want = envelope("login", "server_error", False, None, rejected(url, reason).instruction)
    assert_run(r, 1, out=want)
    assert sandbox.settle_opener() == []


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_missing_credentials_file(sandbox, fake_service, json_mode):
    r = sandbox.run(login_args(fake_service.url, json_mode=json_mode))
    if json_mode:
        assert_run(r, 1, out=envelope("login", MISSING_CREDENTIALS, False, None,
                                      MISSING_CREDENTIALS_INSTRUCTION))
    else:
        assert_run(r, 1, err=human("login", MISSING_CREDENTIALS_LOGIN_TEXT))
    assert fake_service.requests == []


DAMAGED = {
    "not-json": b"not json",
    "empty-file": b"",
    "token-number": b'{"token": 5}',
    "truncated-after-token": b'{"token":"tok-SECRET-123","user_id":',
    "trailing-content": b'{"token":"tok-SECRET-123"} {}',
}


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
@pytest.mark.parametrize("name", list(DAMAGED))
def test_damaged_credentials_file(sandbox, fake_service, name, json_mode):
    sandbox.write_credentials(DAMAGED[name])
    path = str(sandbox.credentials_path)
    r = sandbox.run(login_args(fake_service.url, json_mode=json_mode))
    if json_mode:
        want = Wild(f"读取共享凭据失败：共享凭据文件损坏（{path}）：")
        assert_run(r, 1, out=envelope("login", "credentials_error", False, None, want))
    else:
        want = Wild(f"读取共享凭据失败: 共享凭据文件损坏（{path}）：")
        assert_run(r, 1, err=human("login", want))
    assert_no_token(r)
    assert fake_service.requests == []


READ_FAILED = Wild("读取共享凭据失败：")


def test_unreadable_credentials_are_a_credentials_error(sandbox, fake_service):
    sandbox.credentials_path.mkdir()
    r = sandbox.run(login_args(fake_service.url, json_mode=True))
    assert_run(r, 1, out=envelope("login", "credentials_error", False, None, READ_FAILED))
    assert str(sandbox.credentials_path).encode() in r.out, "the read error names the path"
    assert "损坏".encode() not in r.out, "a directory is a read error, not a damaged file"
    r = sandbox.run(login_args(fake_service.url, json_mode=True),
                    env_extra={"HOME": None, "BRAXLUND_CONFIG_DIR": None})
    assert_run(r, 1, out=envelope("login", "credentials_error", False, None, READ_FAILED))
    assert fake_service.requests == []
