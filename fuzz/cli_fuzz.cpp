// Fuzz target for the command-line parser over a tree shaped like velmar's
// (global --server and --json, subcommands with string, boolean and integer
// flags and argument counts, a nested command without a handler, and the
// built-in help and completion commands). The input is the argument words
// separated by NUL bytes. The command that runs is the one the lookup names,
// a failure writes nothing, a handler sees exactly its argument count and
// only words from the command line, and a second run gives the same outcome.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/cli/cli.h"

namespace {

namespace cli = velmar::platform::cli;
using velmar::platform::StringWriter;

struct Seen {
  const cli::Command* cmd = nullptr;
  std::vector<std::string> args;
};

std::unique_ptr<cli::Command> command(const std::string& use, int exactArgs, Seen* seen,
                                      std::vector<cli::FlagSpec> flags = {}) {
  auto c = std::make_unique<cli::Command>();
  c->Use = use;
  c->Short = use + " command";
  c->ExactArgs = exactArgs;
  c->LocalFlags = std::move(flags);
  if (seen != nullptr) {
    c->Run = [seen](const cli::Invocation& inv, velmar::platform::Writer& out,
                    velmar::platform::Writer&) {
      seen->cmd = inv.Cmd;
      seen->args = inv.Args;
      out.Write("ran " + inv.Cmd->Name() + "\n");
      return 0;
    };
  }
  return c;
}

std::unique_ptr<cli::Command> tree(Seen* seen) {
  auto root = command("velmar", -1, nullptr);
  root->PersistentFlags = {{"server", cli::FlagType::String, "", "server"},
                           {"json", cli::FlagType::Bool, "false", "json"}};
  root->AddCommand(command("query <question>", 1, seen,
                           {{"ticker", cli::FlagType::String, "", "ticker"},
                            {"strict", cli::FlagType::Bool, "false", "strict"},
                            {"dial-timeout", cli::FlagType::Int, "30", "dial"},
                            {"idle-timeout", cli::FlagType::Int, "60", "idle"}}));
  root->AddCommand(
      command("result <job_id>", 1, seen, {{"ticker", cli::FlagType::String, "", "t"}}));
  root->AddCommand(
      command("login", -1, seen, {{"no-browser", cli::FlagType::Bool, "false", "nb"}}));
  root->AddCommand(command("version", -1, seen));
  auto remote = command("remote", -1, nullptr);
  remote->PersistentFlags = {{"region", cli::FlagType::String, "", "region"}};
  remote->AddCommand(command("add <name>", 1, seen));
  root->AddCommand(std::move(remote));
  cli::AddBuiltins(*root);
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && args.size() < 64) {
    const size_t nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }

  Seen seen;
  const auto root = tree(&seen);
  StringWriter out, err;
  const cli::Outcome o = cli::Execute(*root, args, out, err);
  FUZZ_CHECK(o.Cmd == &cli::Find(*root, args), "ran another command than the lookup names");
  if (o.ParseFailed) {
    FUZZ_CHECK(o.ExitCode == 1 && !o.Error.empty(), "a failure without code 1 and a message");
    FUZZ_CHECK(out.Text().empty() && err.Text().empty(), "a failed parse wrote output");
    FUZZ_CHECK(seen.cmd == nullptr, "a handler ran although parsing failed");
  }
  if (seen.cmd != nullptr) {
    FUZZ_CHECK(!o.ParseFailed && seen.cmd == o.Cmd, "the handler of another command ran");
    FUZZ_CHECK(
        seen.cmd->ExactArgs < 0 || seen.args.size() == static_cast<size_t>(seen.cmd->ExactArgs),
        "a handler got the wrong number of arguments");
    // Positional words are taken from the command line in order.
    size_t at = 0;
    for (const std::string& a : seen.args) {
      while (at < args.size() && args[at] != a) at++;
      FUZZ_CHECK(at < args.size(), "a positional word that is not on the command line");
      at++;
    }
  }

  Seen again;
  const auto root2 = tree(&again);
  StringWriter out2, err2;
  const cli::Outcome o2 = cli::Execute(*root2, args, out2, err2);
  FUZZ_CHECK(o2.ParseFailed == o.ParseFailed && o2.Error == o.Error && o2.ExitCode == o.ExitCode &&
                 out2.Text() == out.Text() && err2.Text() == err.Text() && again.args == seen.args,
             "a second run gives another outcome");
  return 0;
}
