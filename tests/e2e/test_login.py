"""The login command over plain HTTP: the printed URL and the one opener call,
every failure row in both output forms, the URL check, and the credentials
file. No output may ever carry the bearer token."""

import json
from dataclasses import dataclass

import pytest

from fake_service import Close, Reset, Response, json_reply, refused_port, reply
from texts import JSON_TEXT, TOKEN, assert_no_token, assert_run, between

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
    json_out: object  # bytes, or a pattern where a library's message sits in the line
    human_err: object  # likewise
    code: int = 1
    endpoint: str = None  # default: the fake service
    url_refused: bool = False  # the reply carried a URL that must not be opened


LOGIN_NETWORK = ('{"command":"login","error":"network","recoverable":true,'
                 '"resume_command":"velmar login","instruction":"连不上服务端或请求超时：')
NETWORK_TAIL = ' 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}\n'


def network(inner_prefix, **kw):
    """A failure without HTTP status; the library's text follows inner_prefix."""
    return Failure(kw.pop("reply", None),
                   between((LOGIN_NETWORK + inner_prefix).encode(), NETWORK_TAIL.encode(),
                           JSON_TEXT),
                   between(("[velmar] login 网络故障: " + inner_prefix).encode(), b"\n"),
                   code=2, **kw)


def refused_url(url, json_out, human_err, body=None):
    """The URL check failed; body overrides the reply that carries url."""
    answer = json_reply({"url": url}) if body is None else reply(200, body)
    return Failure(answer, json_out, human_err, url_refused=True)


DETAIL_RAW = 'boom <b> & "q"\n\tnext'
UNPARSABLE_JSON = ('{"command":"login","error":"server_error","recoverable":false,'
                   '"resume_command":null,"instruction":"服务端返回的登录 URL 未通过校验（无法解析: ')
UNPARSABLE_HUMAN = "[velmar] login 服务端返回的登录 URL 未通过校验（无法解析: "

# Each case is built from the fake service's port.
FAILURES = {
    "200-empty-object": lambda port: refused_url("", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（scheme \\"\\" 不是 http/https），'
        '已拒绝打开浏览器。原始返回："}\n').encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（scheme "" 不是 http/https），'
        '不打开浏览器。原始返回: \n').encode(), body=b"{}"),
    "200-null": lambda port: refused_url("", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（scheme \\"\\" 不是 http/https），'
        '已拒绝打开浏览器。原始返回："}\n').encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（scheme "" 不是 http/https），'
        '不打开浏览器。原始返回: \n').encode(), body=b"null"),
    "200-url-number": lambda port: network("decode response: ", reply=reply(200, b'{"url":42}')),
    "200-not-json": lambda port: network(
        "decode response: ", reply=reply(200, b"<html>ok</html>", content_type="text/html")),
    "200-body-cut-short": lambda port: network("read response: ", reply=Response(
        200, [("Content-Type", "application/json")], [b'{"url":"http://', Close()],
        content_length=200)),
    "reset-before-reply": lambda port: network(
        "request failed: ", reply=Response(framing="raw", steps=[Reset()])),
    "refused": lambda port: network(
        "request failed: ", endpoint=f"http://127.0.0.1:{refused_port()}"),
    # The detail is cleaned of line breaks and tabs; only JSON escapes <, > and &.
    "500-json-detail": lambda port: Failure(
        reply(500, json.dumps({"error": DETAIL_RAW}).encode()), (
            '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
            '"instruction":"服务端内部错误 [HTTP 500]：boom \\u003cb\\u003e \\u0026 \\"q\\"  next'
            ' 重试大概率复现；查服务端日志或上报。"}\n').encode(),
        '[velmar] login 失败 [HTTP 500]: boom <b> & "q"  next\n'.encode()),
    "500-html": lambda port: Failure(
        reply(500, b"<html>\r\n<h1>oops</h1></html>"), (
            '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
            '"instruction":"服务端内部错误 [HTTP 500]：\\u003chtml\\u003e  \\u003ch1\\u003eoops'
            '\\u003c/h1\\u003e\\u003c/html\\u003e 重试大概率复现；查服务端日志或上报。"}\n').encode(),
        "[velmar] login 失败 [HTTP 500]: <html>  <h1>oops</h1></html>\n".encode()),
    "401": lambda port: Failure(
        reply(401, b'{"error":"token expired"}'), (
            '{"command":"login","error":"unauthorized","recoverable":false,"resume_command":null,'
            '"instruction":"凭据未被服务端接受（401）：token expired 用 braxlund 刷新共享凭据后重试。"}\n'
        ).encode(), "[velmar] login 失败 [HTTP 401]: token expired\n".encode()),
    "403": lambda port: Failure(
        reply(403, b'{"error":"no qx grant"}'), (
            '{"command":"login","error":"forbidden","recoverable":false,"resume_command":null,'
            '"instruction":"该账号未被授予 qx 访问权限：no qx grant'
            ' 联系管理员在共享身份池授予 \'qx\' 后重试。"}\n').encode(),
        "[velmar] login 失败 [HTTP 403]: no qx grant\n".encode()),
    "400": lambda port: Failure(
        reply(400, b'{"error":"bad token shape","code":7}'), (
            '{"command":"login","error":"bad_request","recoverable":false,"resume_command":null,'
            '"instruction":"请求参数不合法：bad token shape 原样重跑无意义。"}\n').encode(),
        "[velmar] login 失败 [HTTP 400]: bad token shape\n".encode()),
    "404-empty-body": lambda port: Failure(
        reply(404, b""), (
            '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
            '"instruction":"服务端内部错误 [HTTP 404]： 重试大概率复现；查服务端日志或上报。"}\n'
        ).encode(), "[velmar] login 失败 [HTTP 404]: \n".encode()),
    "201-with-url": lambda port: Failure(
        reply(201, b'{"url":"http://127.0.0.1:%d/login"}' % port), (
            '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
            '"instruction":"服务端内部错误 [HTTP 201]：{\\"url\\":\\"http://127.0.0.1:%d/login\\"}'
            ' 重试大概率复现；查服务端日志或上报。"}\n' % port).encode(),
        ('[velmar] login 失败 [HTTP 201]: {"url":"http://127.0.0.1:%d/login"}\n' % port).encode()),
    "scheme-javascript": lambda port: refused_url("javascript:alert(1)", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（scheme \\"javascript\\" 不是 http/https），'
        '已拒绝打开浏览器。原始返回：javascript:alert(1)"}\n').encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（scheme "javascript" 不是 http/https），'
        '不打开浏览器。原始返回: javascript:alert(1)\n').encode()),
    "scheme-file": lambda port: refused_url("file:///etc/passwd", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（scheme \\"file\\" 不是 http/https），'
        '已拒绝打开浏览器。原始返回：file:///etc/passwd"}\n').encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（scheme "file" 不是 http/https），'
        '不打开浏览器。原始返回: file:///etc/passwd\n').encode()),
    "relative-reference": lambda port: refused_url("/login?otp=1", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（scheme \\"\\" 不是 http/https），'
        '已拒绝打开浏览器。原始返回：/login?otp=1"}\n').encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（scheme "" 不是 http/https），'
        '不打开浏览器。原始返回: /login?otp=1\n').encode()),
    "unparsable": lambda port: refused_url(
        "http://[::1/login",
        between(UNPARSABLE_JSON.encode(),
                '），已拒绝打开浏览器。原始返回：http://[::1/login"}\n'.encode(), JSON_TEXT),
        between(UNPARSABLE_HUMAN.encode(), "），不打开浏览器。原始返回: http://[::1/login\n".encode())),
    "port-omitted": lambda port: refused_url("http://127.0.0.1/login", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（host \\"127.0.0.1\\" 与请求端点 host'
        ' \\"127.0.0.1:%d\\" 不一致），已拒绝打开浏览器。原始返回：http://127.0.0.1/login"}\n'
        % port).encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（host "127.0.0.1" 与请求端点 host'
        ' "127.0.0.1:%d" 不一致），不打开浏览器。原始返回: http://127.0.0.1/login\n' % port).encode()),
    "port-80": lambda port: refused_url("http://127.0.0.1:80/login", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（host \\"127.0.0.1:80\\" 与请求端点 host'
        ' \\"127.0.0.1:%d\\" 不一致），已拒绝打开浏览器。原始返回：http://127.0.0.1:80/login"}\n'
        % port).encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（host "127.0.0.1:80" 与请求端点 host'
        ' "127.0.0.1:%d" 不一致），不打开浏览器。原始返回: http://127.0.0.1:80/login\n'
        % port).encode()),
    "port-leading-zero": lambda port: refused_url(f"http://127.0.0.1:0{port}/login", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（host \\"127.0.0.1:0%d\\" 与请求端点 host'
        ' \\"127.0.0.1:%d\\" 不一致），已拒绝打开浏览器。原始返回：http://127.0.0.1:0%d/login"}\n'
        % (port, port, port)).encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（host "127.0.0.1:0%d" 与请求端点 host'
        ' "127.0.0.1:%d" 不一致），不打开浏览器。原始返回: http://127.0.0.1:0%d/login\n'
        % (port, port, port)).encode()),
    "userinfo-hides-host": lambda port: refused_url(f"http://127.0.0.1:{port}@evil.example/login", (
        '{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
        '"instruction":"服务端返回的登录 URL 未通过校验（host \\"evil.example\\" 与请求端点 host'
        ' \\"127.0.0.1:%d\\" 不一致），已拒绝打开浏览器。'
        '原始返回：http://127.0.0.1:%d@evil.example/login"}\n' % (port, port)).encode(), (
        '[velmar] login 服务端返回的登录 URL 未通过校验（host "evil.example" 与请求端点 host'
        ' "127.0.0.1:%d" 不一致），不打开浏览器。原始返回: http://127.0.0.1:%d@evil.example/login\n'
        % (port, port)).encode()),
    # The URL comes back cleaned: escape sequences and DEL dropped, the tab a blank.
    "control-chars-cleaned": lambda port: refused_url(
        "http://evil.example/a\x1b[31mb\x7fc\td",
        between(UNPARSABLE_JSON.encode(),
                '），已拒绝打开浏览器。原始返回：http://evil.example/a[31mbc d"}\n'.encode(),
                JSON_TEXT),
        between(UNPARSABLE_HUMAN.encode(),
                "），不打开浏览器。原始返回: http://evil.example/a[31mbc d\n".encode())),
}


def _login_with(sandbox, fake_service, case, json_mode):
    fake_service.route("POST", LOGIN, case.reply or json_reply({"url": ""}))
    return sandbox.run(login_args(case.endpoint or fake_service.url, json_mode=json_mode))


@pytest.mark.parametrize("name", list(FAILURES))
def test_failure_in_json_form(sandbox, credentials, fake_service, name):
    case = FAILURES[name](fake_service.port)
    r = _login_with(sandbox, fake_service, case, json_mode=True)
    assert_run(r, case.code, out=case.json_out, err=b"")
    assert_no_token(r)


@pytest.mark.parametrize("name", list(FAILURES))
def test_failure_in_human_form(sandbox, credentials, fake_service, name):
    case = FAILURES[name](fake_service.port)
    r = _login_with(sandbox, fake_service, case, json_mode=False)
    assert_run(r, case.code, out=b"", err=case.human_err)
    assert_no_token(r)
    if case.url_refused:
        assert sandbox.settle_opener() == [], "a rejected URL must not be opened"


def test_host_differing_in_letter_case_is_rejected(sandbox, credentials, fake_service):
    endpoint = f"http://localhost:{fake_service.port}"
    url = f"http://LOCALHOST:{fake_service.port}/login"
    fake_service.route("POST", LOGIN, json_reply({"url": url}))
    r = sandbox.run(login_args(endpoint, json_mode=True))
    want = ('{"command":"login","error":"server_error","recoverable":false,"resume_command":null,'
            '"instruction":"服务端返回的登录 URL 未通过校验（host \\"LOCALHOST:%d\\" 与请求端点'
            ' host \\"localhost:%d\\" 不一致），已拒绝打开浏览器。原始返回：'
            'http://LOCALHOST:%d/login"}\n' % ((fake_service.port,) * 3)).encode()
    assert_run(r, 1, out=want)
    assert sandbox.settle_opener() == []


@pytest.mark.parametrize("json_mode", [False, True], ids=["human", "json"])
def test_missing_credentials_file(sandbox, fake_service, json_mode):
    r = sandbox.run(login_args(fake_service.url, json_mode=json_mode))
    if json_mode:
        want = ('{"command":"login","error":"credentials_missing","recoverable":false,'
                '"resume_command":null,"instruction":"未找到共享凭据（%s）：'
                '请先运行 braxlund 登录获取凭据后重试。"}\n' % sandbox.credentials_path)
        assert_run(r, 1, out=want.encode())
    else:
        want = "[velmar] login 未找到共享凭据（%s），请先用 braxlund 获取凭据。\n" % (
            sandbox.credentials_path)
        assert_run(r, 1, err=want.encode())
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
        head = ('{"command":"login","error":"credentials_error","recoverable":false,'
                '"resume_command":null,"instruction":"读取共享凭据失败：共享凭据文件损坏（%s）：' % path)
        assert_run(r, 1, out=between(head.encode(), b'"}\n', JSON_TEXT))
    else:
        head = "[velmar] login 读取共享凭据失败: 共享凭据文件损坏（%s）：" % path
        assert_run(r, 1, err=between(head.encode(), b"\n"))
    assert_no_token(r)
    assert fake_service.requests == []


READ_FAILED = between(
    ('{"command":"login","error":"credentials_error","recoverable":false,"resume_command":null,'
     '"instruction":"读取共享凭据失败：').encode(), b'"}\n', JSON_TEXT)


def test_unreadable_credentials_are_a_credentials_error(sandbox, fake_service):
    sandbox.credentials_path.mkdir()
    r = sandbox.run(login_args(fake_service.url, json_mode=True))
    assert_run(r, 1, out=READ_FAILED)
    assert str(sandbox.credentials_path).encode() in r.out, "the read error names the path"
    assert "损坏".encode() not in r.out, "a directory is a read error, not a damaged file"
    r = sandbox.run(login_args(fake_service.url, json_mode=True),
                    env_extra={"HOME": None, "BRAXLUND_CONFIG_DIR": None})
    assert_run(r, 1, out=READ_FAILED)
    assert fake_service.requests == []
