// The sections of velmar(1) beyond the command tree: environment, files, exit
// status, the JSON error categories and examples. Commands, flags and their
// texts come from the tree itself, categories from their table.
#include "cmd/man_page.h"

#include "cmd/commands.h"
#include "cmd/root.h"
#include "outcome/outcome.h"
#include "platform/cli/man.h"

namespace velmar::cmd {
namespace {

// Builds the hand-written sections of the manual page and joins them to the command tree. Each
// helper returns a ManSection made of a title, an introduction that may be empty, and term and
// text entries. ManualPage collects them and passes them with a freshly built root command to the
// page writer. Most of the prose restates behaviour implemented elsewhere, so a change to a
// variable, path or exit code has to be repeated here by hand; the error categories are read from
// their table.
platform::cli::ManSection environment() {
  return {
      "ENVIRONMENT",
      "",
      {
          {"VELMAR_SERVER_URL",
           "服务端地址。--server 非空时以它为准；二者都为空时用内置的默认前门。"},
          {"VELMAR_ENABLE_HTTP2", "非空（任意值）时允许 HTTP/2，否则只用 HTTP/1.1。"},
          {"VELMAR_DEBUG",
           "非空且不为 0 或 false 时等同 --debug：在 stderr 打印以 [velmar] debug: "
           "开头的调试行（端点来源、凭据文件、代理、每次 HTTP 往返与恢复决定），令牌不显示。"},
          {"TERM",
           "stderr 为终端且 TERM 非空、不为 dumb 时，查询在底部显示一行实时状态"
           "（转轮、已用时间、当前阶段、证据数），结束前擦除。"},
          {"BRAXLUND_CONFIG_DIR", "共享凭据所在的目录，非空时原样使用（其下不再加 .braxlund）。"},
          {"HOME", "未设置 BRAXLUND_CONFIG_DIR 时，凭据目录为 $HOME/.braxlund。"},
          {"XDG_STATE_HOME",
           "本地任务记录所在目录的上级：为绝对路径时记录在 $XDG_STATE_HOME/velmar/jobs.jsonl，"
           "否则在 ~/.local/state/velmar/jobs.jsonl。"},
          {"VELMAR_NO_HISTORY",
           "非空且不为 0 或 false 时不写本地任务记录；jobs 与 result --last 仍读已有的记录。"},
          {"COLUMNS", "为正整数时，jobs 的表格按这个宽度截断问题列（默认按 stdout 终端的宽度）。"},
          {"https_proxy, http_proxy, all_proxy, no_proxy",
           "代理设置（也认大写的 HTTPS_PROXY、ALL_PROXY、NO_PROXY），按 libcurl 的惯例读取。"},
          {"SSL_CERT_FILE, SSL_CERT_DIR",
           "仅 Linux：非空时取代系统的证书包、证书目录，用于信任额外的证书颁发机构。"},
      }};
}

platform::cli::ManSection files() {
  // Each term lists the location taken from the environment variable first and the fallback under
  // the home directory second.
  return {"FILES",
          "",
          {{"$BRAXLUND_CONFIG_DIR/credentials.json, ~/.braxlund/credentials.json",
            "伴随工具 braxlund 写入的共享凭据（JSON，其中的 token 作为 bearer "
            "令牌）。velmar 只读取它，从不创建或修改。"},
           {"$XDG_STATE_HOME/velmar/jobs.jsonl, ~/.local/state/velmar/jobs.jsonl",
            "本地任务记录（目录 0700、文件 0600）：query 拿到 job_id 时追加一行（UTC 时间、ticker、"
            "问题的前 200 个字符、不含用户信息的服务端地址、job_id），query 与 result "
            "看到 job 结束时再追加一行（completed、partial、interrupted 或 failed，证据数，类别）。"
            "每行一次 O_APPEND 写入；超过 1000 个 job 时在锁下压缩；损坏的行被跳过。"
            "写不进去时不影响输出与退出码，只在 --debug 下提一句。"}}};
}

platform::cli::ManSection exitStatus() {
  // The signal codes are 128 plus the signal number: SIGHUP 1 gives 129, SIGINT 2 gives 130,
  // SIGTERM 15 gives 143. The page test expects the entry for 0 directly after the section
  // heading, so the introduction must stay empty and 0 must stay first.
  return {
      "EXIT STATUS",
      "",
      {
          {"0", "成功：打印了结果、登录 URL、版本或帮助。"},
          {"1",
           "语义失败：用法错误、本地检查未通过、凭据缺失或损坏、服务端返回 HTTP "
           "错误状态、流没有完整结果便结束（也包括打印了部分证据时）、任务未就绪或不可用，"
           "或结果未能写入 stdout。"},
          {"2",
           "网络层失败：请求没有得到 HTTP 错误状态就失败了（连不上、TLS、超时、答复无法读取）。"},
          {"129, 130, 143",
           "查询流式进行中或其后确认 job 时被 SIGHUP（129）、SIGINT（130）或 SIGTERM（143）"
           "中断，且没有打印完整结果；确认 job 最多约 2 秒，第二个信号跳过确认并立即打印已收到"
           "的证据，第三个信号立即以 128 加其编号结束进程。"},
      }};
}

platform::cli::ManSection errorCategories() {
  // Starts with an introduction and no entries; the loop adds them.
  platform::cli::ManSection s{
      "ERROR CATEGORIES",
      "在 --json 下，每个失败都以一行 JSON 信封写到 stdout，键依次为 command、error、"
      "recoverable、resume_command、instruction；query 与 result 的部分结果、流错误和终态任务"
      "是缩进的 JSON 对象，同样带 error 键。error 取以下类别之一：",
      {}};
  // One entry per table row, in table order, so a new category appears without an edit here. A row
  // with exit code 2 that is recoverable starts with "退出码 2，recoverable 为 true。" and continues
  // with its meaning.
  for (const outcome::CategoryRow& c : outcome::CategoryTable()) {
    s.Entries.push_back({c.Name, "退出码 " + std::to_string(c.ExitCode) + "，recoverable 为 " +
                                     (c.Recoverable ? "true" : "false") + "。" + c.Meaning});
  }
  return s;
}

}  // namespace

// Lies outside the unnamed namespace because the tests call it and parse every term as a command
// line. A term must start with velmar, put its command words before its flags, and use plain
// double quotes for words containing spaces, since the test's splitter knows no other quoting.
platform::cli::ManSection manExamples() {
  return {"EXAMPLES",
          "",
          {
              {"velmar query --ticker AAPL \"最近两个季度的毛利率变化原因？\"",
               "流式检索：进度打到 stderr，证据清单和运行统计打到 stdout。"},
              {"velmar query --ticker AAPL --range 2026-01-01..2026-06-30 --strict --json "
               "\"毛利率变化的主要原因？\"",
               "限定时间范围，结果或错误信封以 JSON 写到 stdout。"},
              {"velmar result --ticker AAPL 0123456789abcdef0123456789abcdef",
               "按 job_id 取回一次中断的查询的结果。"},
              {"velmar result --ticker AAPL 0123456789abcdef0123456789abcdef --wait "
               "--wait-timeout 300",
               "job 仍在运行时轮询等到它结束（最多 300 秒），再输出结果；每次轮询在 stderr "
               "打一行进度。"},
              {"velmar query --detach --ticker AAPL \"毛利率变化原因？\"",
               "提交查询，拿到 job_id 即退出 0，stdout 只有 job_id；job 在服务端继续运行，之后用 "
               "result --wait 取结果。"},
              {"velmar jobs --ticker AAPL --limit 5",
               "列出本地记录的最近 5 个 AAPL job：时间、状态、证据数、job_id、问题。"},
              {"velmar result --last --wait", "取最近一次查询的 job，仍在运行时等到它结束。"},
              {"velmar login --no-browser", "只打印一次性登录 URL，不打开浏览器。"},
          }};
}

std::string ManualPage(const std::string& date) {
  // Default Globals are enough because the tree is only built and described; no command's Run is
  // called.
  Globals g;
  auto root = newRootCommand(g);
  platform::cli::ManPageInfo info{date, "velmar " + Version(), "User Commands", {}};
  // ManPage receives the sections in this order. A section function that is not listed here does
  // not get onto the page.
  info.Sections = {environment(), files(), exitStatus(), errorCategories(), manExamples()};
  return platform::cli::ManPage(*root, info);
}

}  // namespace velmar::cmd
