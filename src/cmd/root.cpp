// The root command, the version command and the handling of rejected
// command lines.
#include "cmd/root.h"

#include <algorithm>
#include <optional>

#include "cmd/commands.h"
#include "outcome/failures.h"
#include "outcome/note.h"
#include "outcome/printer.h"
#include "outcome/sanitize.h"
#include "platform/strings.h"

namespace velmar::cmd {
namespace {

std::string& versionString() {
  static std::string v = "dev";
  return v;
}

// What both "velmar version" and "velmar --version" print.
int printVersion(const platform::cli::Invocation& inv, platform::Writer& out,
                 platform::Writer& err) {
  return outcome::PrintOutcome(outcome::PlainText{.Text = "velmar " + Version() + "\n"}, out, err,
                               jsonFlag(inv));
}

// A word as a POSIX shell reads it back: as it is when it holds only safe
// characters, else in single quotes.
std::string shellWord(const std::string& w) {
  const bool plain = !w.empty() && w.find_first_not_of(
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                       "abcdefghijklmnopqrstuvwxyz"
                                       "0123456789_./-=:,+@%") == std::string::npos;
  if (plain) return w;
  return "'" + platform::ReplaceAll(w, "'", "'\\''") + "'";
}

// A ticker as people write it: up to ten ASCII capitals and digits.
bool looksLikeTicker(const std::string& w) {
  if (w.empty() || w.size() > 10) return false;
  return std::all_of(w.begin(), w.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// For a command line whose first positional word looks like a ticker while
// --ticker is missing: one line with the command that was probably meant,
// the other words joined into the one argument it takes.
std::optional<std::string> tickerHint(const platform::cli::Command& cmd,
                                      const platform::cli::Outcome& outcome) {
  const auto flags = platform::cli::AcceptedFlags(cmd);
  const bool takesTicker =
      std::any_of(flags.begin(), flags.end(), [](const auto& f) { return f.Name == "ticker"; });
  const auto& args = outcome.Args;
  if (!takesTicker || outcome.Flags.Changed("ticker") || args.size() < 2 ||
      !looksLikeTicker(args[0])) {
    return std::nullopt;
  }
  std::string rest = args[1];
  for (size_t i = 2; i < args.size(); ++i) rest += " " + args[i];
  std::string line;
  outcome::AppendNote(&line,
                      outcome::CleanText::Own("提示：ticker 要用 --ticker 给出，是否想运行：" +
                                              cmd.CommandPath() + " --ticker " + args[0] + " ") +
                          outcome::SanitizeDetail(shellWord(rest)));
  return line;
}

}  // namespace

std::unique_ptr<platform::cli::Command> newRootCommand(const Globals& g) {
  auto root = std::make_unique<platform::cli::Command>();
  root->Use = "velmar";
  root->Short = "Velmar — 投研语料库客户端";
  root->Long =
      "Velmar 投研语料库客户端（agent-native）。login 铸一次性浏览器登录 "
      "URL；单二进制零运行时依赖。";
  root->PersistentFlags = {
      {"server", platform::cli::FlagType::String, "",
       "服务端地址（覆盖 VELMAR_SERVER_URL 与默认前门）"},
      {"json", platform::cli::FlagType::Bool, "false",
       "以结构化 JSON 错误信封输出（agent-native，打到 stdout）"},
      {"debug", platform::cli::FlagType::Bool, "false",
       "在 stderr 打印调试信息（端点来源、凭据文件、代理、每次 HTTP 往返；令牌不显示）；"
       "亦可设 VELMAR_DEBUG=1"},
  };
  root->LocalFlags = {{"version", platform::cli::FlagType::Bool, "false", "打印版本信息"}};
  root->ExactArgs = 0;
  root->Example =
      "velmar query --ticker AAPL \"最近两个季度毛利率变化的主要原因？\"\n"
      "velmar --json query --ticker AAPL \"...\" | jq '.evidences[].title'\n"
      "velmar result --ticker AAPL 0123456789abcdef0123456789abcdef";
  // Without a command: the version for --version, else the help.
  root->Run = [](const platform::cli::Invocation& inv, platform::Writer& out,
                 platform::Writer& err) {
    if (inv.Flags.Bool("version")) return printVersion(inv, out, err);
    out.Write(inv.Cmd->HelpText());
    return 0;
  };
  root->AddCommand(newLoginCommand(g));
  root->AddCommand(newQueryCommand(g));
  root->AddCommand(newResultCommand(g));
  root->AddCommand(newJobsCommand(g));
  root->AddCommand(newVersionCommand());
  root->AddCommand(newMcpCommand(g));
  platform::cli::AddBuiltins(*root);
  return root;
}

void SetVersion(const std::string& version) { versionString() = version; }
const std::string& Version() { return versionString(); }

std::unique_ptr<platform::cli::Command> newVersionCommand() {
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "version";
  c->Short = "打印版本信息";
  c->Example = "velmar version\nvelmar --version";
  c->Run = printVersion;
  return c;
}

int Execute(const std::vector<std::string>& args, platform::Writer& out, platform::Writer& err,
            const platform::Environment& env, platform::LineReader* in,
            platform::Interrupts* interrupts, terminal::TerminalInfo term) {
  Globals g{&env, in, interrupts, term};
  auto root = newRootCommand(g);
  auto outcome = platform::cli::Execute(*root, args, out, err);
  if (!outcome.ParseFailed) return outcome.ExitCode;
  const platform::cli::Command& invoked = platform::cli::Find(*root, args);
  std::string readable = invoked.UsageText();
  if (auto hint = tickerHint(invoked, outcome)) readable += *hint;
  return outcome::PrintOutcome(
      outcome::UsageError(invoked.Name(), outcome.Error, std::move(readable)), out, err,
      outcome.Flags.Bool("json"));
}

}  // namespace velmar::cmd
