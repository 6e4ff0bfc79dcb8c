"""The command shell end to end: help, usage errors in both forms, the version
command. Usage and help layouts are the parser's; the program's own lines are
compared byte for byte."""

import json

import pytest

from texts import JSON_TEXT, assert_run, between

ROOT_LONG = "Velmar 投研语料库客户端（agent-native）。login 铸一次性浏览器登录 URL；单二进制零运行时依赖。"
SERVER_HELP = "服务端地址（覆盖 VELMAR_SERVER_URL 与默认前门）"
JSON_HELP = "以结构化 JSON 错误信封输出（agent-native，打到 stdout）"
QUERY_LONG_LINES = [
    "对某 ticker 的语料库发起 agentic 语料检索（弱检索+强推理），SSE 流式消费。",
    "stdout=结果（--json 原始 JSON / 默认 human 可读）；stderr=进度诊断；退出码 0 成功 / 1 语义错 / 2 网络层。",
    "只设 dial+idle 两层网络超时，故意无总超时（agent 天然 60-180s）；断流时自动尝试恢复，失败则拼已收证据兜底。",
]
USE_LINES = {"query": "query <question>", "result": "result <job_id>", "velmar": "velmar"}
# A usage error whose middle is the parser's message: the envelope of each
# command, and the readable line.
USAGE_JSON = {
    "velmar": between(('{"command":"velmar","error":"bad_request","recoverable":false,'
                       '"resume_command":null,"instruction":"命令用法错误：').encode(),
                      ' 修正参数后重试。"}\n'.encode(), JSON_TEXT),
    "query": between(('{"command":"query","error":"bad_request","recoverable":false,'
                      '"resume_command":null,"instruction":"命令用法错误：').encode(),
                     ' 修正参数后重试。"}\n'.encode(), JSON_TEXT),
}
USAGE_HUMAN = {
    "velmar": between("[velmar] velmar 命令用法错误：".encode(), " 修正参数后重试。\n".encode()),
    "query": between("[velmar] query 命令用法错误：".encode(), " 修正参数后重试。\n".encode()),
}


def test_root_without_command_prints_help_on_stdout(run_velmar):
    plain = run_velmar([])
    assert_run(plain, 0, out=plain.out, err=b"")
    text = plain.out.decode()
    for want in (ROOT_LONG, "login", "query", "result", "version", "--server", SERVER_HELP,
                 "--json", JSON_HELP):
        assert want in text, f"root help lacks {want!r}:\n{text}"
    assert_run(run_velmar(["--json"]), 0, out=plain.out, err=b"")


def _first_line_and_usage(err):
    line, sep, usage = err.partition(b"\n")
    assert sep, f"no line break in stderr: {err!r}"
    return line + b"\n", usage


QUERY_NO_ARG = (
    '{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
    '"instruction":"命令用法错误：accepts 1 arg(s), received 0 修正参数后重试。"}\n',
    "[velmar] query 命令用法错误：accepts 1 arg(s), received 0 修正参数后重试。\n")
QUERY_TWO_ARGS = (
    '{"command":"query","error":"bad_request","recoverable":false,"resume_command":null,'
    '"instruction":"命令用法错误：accepts 1 arg(s), received 2 修正参数后重试。"}\n',
    "[velmar] query 命令用法错误：accepts 1 arg(s), received 2 修正参数后重试。\n")
RESULT_NO_ARG = (
    '{"command":"result","error":"bad_request","recoverable":false,"resume_command":null,'
    '"instruction":"命令用法错误：accepts 1 arg(s), received 0 修正参数后重试。"}\n',
    "[velmar] result 命令用法错误：accepts 1 arg(s), received 0 修正参数后重试。\n")
RESULT_TWO_ARGS = (
    '{"command":"result","error":"bad_request","recoverable":false,"resume_command":null,'
    '"instruction":"命令用法错误：accepts 1 arg(s), received 2 修正参数后重试。"}\n',
    "[velmar] result 命令用法错误：accepts 1 arg(s), received 2 修正参数后重试。\n")

# (args, command, (envelope, readable line)) for an argument count the parser rejects.
ARG_COUNT_CASES = [
    (["query", "--json"], "query", QUERY_NO_ARG),
    (["--json", "query"], "query", QUERY_NO_ARG),
    (["query", "--json", "--ticker", "AAPL", "a", "b"], "query", QUERY_TWO_ARGS),
    (["result", "--json", "a", "b"], "result", RESULT_TWO_ARGS),
    (["--json", "result"], "result", RESULT_NO_ARG),
]
ARG_COUNT_IDS = [" ".join(c[0]) for c in ARG_COUNT_CASES]


@pytest.mark.parametrize("args,command,want", ARG_COUNT_CASES, ids=ARG_COUNT_IDS)
def test_argument_count_in_json_form(run_velmar, args, command, want):
    assert_run(run_velmar(args), 1, out=want[0].encode(), err=b"")


@pytest.mark.parametrize("args,command,want", ARG_COUNT_CASES, ids=ARG_COUNT_IDS)
def test_argument_count_in_human_form_with_usage(run_velmar, args, command, want):
    human_args = [a for a in args if a != "--json"]
    r = run_velmar(human_args)
    assert_run(r, 1, out=b"", err=r.err)
    line, usage = _first_line_and_usage(r.err)
    assert line == want[1].encode()
    assert USE_LINES[command].encode() in usage and b"--json" in usage, usage.decode()
    help_out = run_velmar([command, "--help"]).out
    assert usage in help_out, "usage text after a usage error is not the command's usage"


@pytest.mark.parametrize("args", [["--json", "qurey", "x"], ["qurey", "--json"],
                                  ["--version", "qurey"]])
def test_misspelt_command_is_reported_in_human_form(run_velmar, args):
    r = run_velmar(args)
    assert_run(r, 1, out=b"", err=r.err)
    line, usage = _first_line_and_usage(r.err)
    assert USAGE_HUMAN["velmar"].fullmatch(line), line.decode()
    assert b"qurey" in line and b"\t" not in line
    assert usage, "root usage missing after the error line"


# (args, command): unknown or malformed flags; JSON form only when --json
# stands before the offending flag.
FLAG_CASES_JSON = [
    (["--json", "--verbose"], "velmar", "--verbose"),
    (["--json", "query", "--version", "q"], "query", "--version"),
    (["--json", "query", "--bogus", "q"], "query", "--bogus"),
    (["query", "--json", "--ticker"], "query", "--ticker"),
    (["query", "--json", "--ticker", "AAPL", "--dial-timeout", "abc", "q"], "query", "abc"),
]
FLAG_CASES_HUMAN = [
    (["--verbose"], "velmar", "--verbose"),
    (["--verbose", "--json"], "velmar", "--verbose"),
    (["query", "--bogus", "--json", "q"], "query", "--bogus"),
    (["--bogus", "--json"], "velmar", "--bogus"),
]


@pytest.mark.parametrize("args,command,mentions", FLAG_CASES_JSON)
def test_bad_flag_after_json_gives_envelope(run_velmar, args, command, mentions):
    r = run_velmar(args)
    assert_run(r, 1, out=USAGE_JSON[command], err=b"")
    assert mentions.encode() in r.out


@pytest.mark.parametrize("args,command,mentions", FLAG_CASES_HUMAN)
def test_bad_flag_before_json_gives_human_line(run_velmar, args, command, mentions):
    r = run_velmar(args)
    assert_run(r, 1, out=b"", err=r.err)
    line, usage = _first_line_and_usage(r.err)
    assert USAGE_HUMAN[command].fullmatch(line), line.decode()
    assert mentions.encode() in line and usage


@pytest.mark.parametrize("args", [["version"], ["version", "extra"], ["--json", "version"],
                                  ["version", "--json"], ["--version"], ["--json", "--version"],
                                  ["--version", "--json"], ["--version", "--debug"]])
def test_version(run_velmar, args):
    assert_run(run_velmar(args), 0, out=b"velmar v0.3.0\n", err=b"")


HINT = "[velmar] 提示：ticker 要用 --ticker 给出，是否想运行：{}\n"
# (args, the command the hint offers, or None for no hint line)
TICKER_HINT_CASES = [
    (["query", "AAPL", "最近两个季度毛利率？"], "velmar query --ticker AAPL '最近两个季度毛利率？'"),
    (["query", "AAPL", "what", "is", "it's"], "velmar query --ticker AAPL 'what is it'\\''s'"),
    (["query", "--strict", "600519", "margin"], "velmar query --ticker 600519 margin"),
    (["result", "AAPL", "0123456789abcdef0123456789abcdef"],
     "velmar result --ticker AAPL 0123456789abcdef0123456789abcdef"),
    (["query", "what", "is"], None),
    (["query", "Aapl", "q"], None),
    (["query", "--ticker", "AAPL", "AAPL", "q"], None),
    (["query", "AAPL", "q", "--bogus"], None),
]


@pytest.mark.parametrize("args,hint", TICKER_HINT_CASES,
                         ids=[" ".join(c[0]) for c in TICKER_HINT_CASES])
def test_ticker_as_an_argument_gets_a_hint(run_velmar, args, hint):
    r = run_velmar(args)
    assert_run(r, 1, out=b"", err=r.err)
    line, rest = _first_line_and_usage(r.err)
    assert line.startswith(f"[velmar] {args[0]} 命令用法错误：".encode()), line.decode()
    usage = run_velmar([args[0], "--help"]).out
    hint_line = HINT.format(hint).encode() if hint else b""
    assert rest.endswith(hint_line) and rest[:len(rest) - len(hint_line)] in usage, rest.decode()
    # The envelope stays as it is: no hint in JSON form.
    j = run_velmar(["--json", *args])
    assert j.code == 1 and j.err == b"", j.err
    assert json.loads(j.out)["error"] == "bad_request" and "提示" not in j.out.decode()


# The command lines whose help is checked for examples.
EXAMPLE_COMMANDS = [["query"], ["result"], ["login"], ["version"], ["mcp"], ["help"],
                    ["completion"], ["completion", "bash"], []]


@pytest.mark.parametrize("words", EXAMPLE_COMMANDS, ids=[" ".join(w) or "velmar"
                                                         for w in EXAMPLE_COMMANDS])
def test_help_shows_two_or_three_examples(run_velmar, words):
    r = run_velmar([*words, "--help"])
    assert_run(r, 0, out=r.out, err=b"")
    head, sep, examples = r.out.decode().partition("\nExamples:\n")
    assert sep, f"no examples in the help of {words}"
    lines = examples.splitlines()
    assert 2 <= len(lines) <= 3 and all(line.startswith("  ") for line in lines), examples
    assert any("velmar" in line for line in lines), examples


@pytest.mark.parametrize("args", [["query", "--ticker", "AAPL", "q"],
                                  ["result", "--ticker", "AAPL", "0123456789abcdef0123456789abcdef"],
                                  ["login", "--no-browser"]],
                         ids=["query", "result", "login"])
def test_missing_credentials_names_the_file_under_home(sandbox, fake_service, args):
    r = sandbox.run(["--server", fake_service.url, *args], {"BRAXLUND_CONFIG_DIR": None})
    path = f"{sandbox.home}/.braxlund/credentials.json"
    assert r.code == 1 and r.out == b""
    assert r.err.startswith(f"[velmar] {args[0]} 未找到共享凭据（{path}）".encode()), r.err.decode()
    assert fake_service.requests == []


def test_query_help_prints_help_without_checking_arguments(run_velmar):
    ref = run_velmar(["query", "--help"])
    assert_run(ref, 0, out=ref.out, err=b"")
    text = ref.out.decode()
    for want in QUERY_LONG_LINES + ["query <question>", "--ticker", "--dial-timeout",
                                    "--idle-timeout", "--json", "--server"]:
        assert want in text, f"query help lacks {want!r}:\n{text}"
    for args in (["query", "-h"], ["query", "--help", "a", "b"], ["--json", "query", "--help"]):
        assert_run(run_velmar(args), 0, out=ref.out, err=b"")


# Command lines that name no command to run: each is a usage error, never help.
NO_COMMAND = [
    (["--"], "velmar", '\\"--\\" must follow a command that takes arguments; \\"velmar\\" takes none'),
    (["--", "query", "--ticker", "AAPL", "q"], "velmar",
     '\\"--\\" must follow a command that takes arguments; \\"velmar\\" takes none'),
    (["completion", "powershell"], "completion",
     'unknown command \\"powershell\\" for \\"velmar completion\\"'),
]


@pytest.mark.parametrize("args,command,message", NO_COMMAND,
                         ids=[" ".join(c[0]) for c in NO_COMMAND])
def test_command_line_that_names_no_command(run_velmar, args, command, message):
    r = run_velmar(["--json", *args])
    want = (f'{{"command":"{command}","error":"bad_request","recoverable":false,'
            f'"resume_command":null,"instruction":"命令用法错误：{message} 修正参数后重试。"}}\n')
    assert_run(r, 1, out=want.encode(), err=b"")
    plain = run_velmar(args)
    assert_run(plain, 1, out=b"", err=plain.err)
    assert plain.err.startswith(f"[velmar] {command} 命令用法错误：".encode())
