// The root command, the version command and the handling of rejected
// command lines.
#include "cmd/root.h"

#include "cmd/classify.h"
#include "cmd/commands.h"
#include "cmd/printer.h"

namespace velmar::cmd {
namespace {

std::string& versionString() {
  static std::string v = "dev";
  return v;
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
  };
  root->AddCommand(newLoginCommand(g));
  root->AddCommand(newQueryCommand(g));
  root->AddCommand(newResultCommand(g));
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
  c->Run = [](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    return printOutcome(PlainText{"velmar " + Version() + "\n"}, out, err, jsonFlag(inv));
  };
  return c;
}

int Execute(const std::vector<std::string>& args, platform::Writer& out, platform::Writer& err,
            const platform::Environment& env, platform::LineReader* in, Interrupts* interrupts) {
  Globals g{&env, in, interrupts};
  auto root = newRootCommand(g);
  auto outcome = platform::cli::Execute(*root, args, out, err);
  if (!outcome.ParseFailed) return outcome.ExitCode;
  const platform::cli::Command& invoked = platform::cli::Find(*root, args);
  return printOutcome(usageError(invoked.Name(), outcome.Error, invoked.UsageText()), out, err,
                      outcome.Flags.Bool("json"));
}

}  // namespace velmar::cmd
