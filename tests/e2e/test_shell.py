"""The command shell end to end: help, usage errors in both forms, the version
command. Usage and help layouts are the parser's; the program's own lines are
compared byte for byte."""

import pytest

from texts import Wild, assert_run, envelope, human, usage_instruction

ROOT_LONG = "Velmar 投研语料库客户端（agent-native）。login 铸一次性浏览器登录 URL；单二进制零运行时依赖。"
SERVER_HELP = "服务端地址（覆盖 VELMAR_SERVER_URL 与默认前门）"
JSON_HELP = "以结构化 JSON 错误信封输出（agent-native，打到 stdout）"
QUERY_LONG_LINES = [
    "对某 ticker 的语料库发起 agentic 语料检索（弱检索+强推理），SSE 流式消费。",
    "stdout=结果（--json 原始 JSON / 默认 human 可读）；stderr=进度诊断；退出码 0 成功 / 1 语义错 / 2 网络层。",
    "只设 dial+idle 两层网络超时，故意无总超时（agent 天然 60-180s）；断流时自动尝试恢复，失败则拼已收证据兜底。",
]
USE_LINES = {"query": "query <question>", "result": "result <job_id>", "velmar": "velmar"}
USAGE_WILD = Wild("命令用法错误：", " 修正参数后重试。")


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


# (args, command, parser message) for an argument count the parser rejects.
ARG_COUNT_CASES = [
    (["query", "--json"], "query", "accepts 1 arg(s), received 0"),
    (["--json", "query"], "query", "accepts 1 arg(s), received 0"),
    (["query", "--json", "--ticker", "AAPL", "a", "b"], "query", "accepts 1 arg(s), received 2"),
    (["result", "--json", "a", "b"], "result", "accepts 1 arg(s), received 2"),
    (["--json", "result"], "result", "accepts 1 arg(s), received 0"),
]
ARG_COUNT_IDS = [" ".join(c[0]) for c in ARG_COUNT_CASES]


@pytest.mark.parametrize("args,command,message", ARG_COUNT_CASES, ids=ARG_COUNT_IDS)
def test_argument_count_in_json_form(run_velmar, args, command, message):
    want = envelope(command, "bad_request", False, None, usage_instruction(message))
    assert_run(run_velmar(args), 1, out=want, err=b"")


@pytest.mark.parametrize("args,command,message", ARG_COUNT_CASES, ids=ARG_COUNT_IDS)
def test_argument_count_in_human_form_with_usage(run_velmar, args, command, message):
    human_args = [a for a in args if a != "--json"]
    r = run_velmar(human_args)
    assert_run(r, 1, out=b"", err=r.err)
    line, usage = _first_line_and_usage(r.err)
    assert line == human(command, usage_instruction(message))
    assert USE_LINES[command].encode() in usage and b"--json" in usage, usage.decode()
    help_out = run_velmar([command, "--help"]).out
    assert usage in help_out, "usage text after a usage error is not the command's usage"


@pytest.mark.parametrize("args", [["--json", "qurey", "x"], ["qurey", "--json"]])
def test_misspelt_command_is_reported_in_human_form(run_velmar, args):
    r = run_velmar(args)
    assert_run(r, 1, out=b"", err=r.err)
    line, usage = _first_line_and_usage(r.err)
    assert human("velmar", USAGE_WILD).fullmatch(line), line.decode()
    assert b"qurey" in line and b"\t" not in line
    assert usage, "root usage missing after the error line"


# (args, command): unknown or malformed flags; JSON form only when --json
# stands before the offending flag.
FLAG_CASES_JSON = [
    (["--json", "--version"], "velmar", "--version"),
    (["--json", "query", "--bogus", "q"], "query", "--bogus"),
    (["query", "--json", "--ticker"], "query", "--ticker"),
    (["query", "--json", "--ticker", "AAPL", "--dial-timeout", "abc", "q"], "query", "abc"),
]
FLAG_CASES_HUMAN = [
    (["--version"], "velmar", "--version"),
    (["--version", "--json"], "velmar", "--version"),
    (["query", "--bogus", "--json", "q"], "query", "--bogus"),
    (["--bogus", "--json"], "velmar", "--bogus"),
]


@pytest.mark.parametrize("args,command,mentions", FLAG_CASES_JSON)
def test_bad_flag_after_json_gives_envelope(run_velmar, args, command, mentions):
    r = run_velmar(args)
    assert_run(r, 1, out=envelope(command, "bad_request", False, None, USAGE_WILD), err=b"")
    assert mentions.encode() in r.out


@pytest.mark.parametrize("args,command,mentions", FLAG_CASES_HUMAN)
def test_bad_flag_before_json_gives_human_line(run_velmar, args, command, mentions):
    r = run_velmar(args)
    assert_run(r, 1, out=b"", err=r.err)
    line, usage = _first_line_and_usage(r.err)
    assert human(command, USAGE_WILD).fullmatch(line), line.decode()
    assert mentions.encode() in line and usage


@pytest.mark.parametrize("args", [["version"], ["version", "extra"], ["--json", "version"],
                                  ["version", "--json"]])
def test_version(run_velmar, args):
    assert_run(run_velmar(args), 0, out=b"velmar v0.3.0\n", err=b"")


def test_query_help_prints_help_without_checking_arguments(run_velmar):
    ref = run_velmar(["query", "--help"])
    assert_run(ref, 0, out=ref.out, err=b"")
    text = ref.out.decode()
    for want in QUERY_LONG_LINES + ["query <question>", "--ticker", "--dial-timeout",
                                    "--idle-timeout", "--json", "--server"]:
        assert want in text, f"query help lacks {want!r}:\n{text}"
    for args in (["query", "-h"], ["query", "--help", "a", "b"], ["--json", "query", "--help"]):
        assert_run(run_velmar(args), 0, out=ref.out, err=b"")
