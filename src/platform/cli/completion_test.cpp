// Tests for the completion scripts: each parses in its shell, and, driven with
// simulated command lines, offers the subcommands and flags of the right
// command. Shells that are not installed are skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/cli/cli.h"

namespace velmar::platform::cli {
namespace {

// Gives the commands below a Run that does nothing; the tests only build and drive scripts, so it
// is not called.
int noop(const Invocation&, Writer&, Writer&) { return 0; }

// Status is what pclose returns, a wait status and not a plain exit code, so callers compare it
// only with 0. It stays -1 when the command could not be started, which then reads as a failure.
struct ShellRun {
  int Status = -1;
  std::string Output;
};

// The redirection is appended to the text, so errors land in Output along with normal output, in
// the order the shell wrote them.
ShellRun runShell(const std::string& command) {
  ShellRun r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.Output.append(buf, n);
  // pclose waits for the command to end; reading to end of file first keeps a long output from
  // blocking it on a full pipe.
  r.Status = pclose(p);
  return r;
}

// Standard output is discarded before runShell points errors at the same place, so only the status
// tells the result.
bool installed(const std::string& shell) {
  return runShell("command -v " + shell + " >/dev/null").Status == 0;
}

// The process id keeps test processes that run side by side apart; within one process the same
// name is overwritten. The stream is a temporary, so the file is flushed and closed before a shell
// opens it.
std::string writeTemp(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + "velmar_cli_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path) << text;
  return path;
}

// The words of one output line, sorted, joined by blanks.
std::string normalized(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // Sorting makes the order of the offers irrelevant, but a word offered twice stays twice and
  // fails the comparison. "--strict --server" becomes "--server --strict", and a blank line
  // becomes "".
  std::sort(words.begin(), words.end());
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Use = "velmar";
    // One flag with a value and one without: after "--server" the word "query" is skipped as its
    // value and the path stays at the root, while "--json" skips nothing.
    root_.PersistentFlags = {{"server", FlagType::String, "", "服务端地址（覆盖默认）"},
                             {"json", FlagType::Bool, "false", "JSON: 输出"}};
    auto query = std::make_unique<Command>();
    query->Use = "query <question>";
    // Quotes, dollars, backslashes and colons must survive every shell's quoting.
    query->Short = "Ask; it's \"quoted\" $HOME \\ `x` a:b";
    // The line break checks that only the first line of a help text reaches the scripts.
    query->LocalFlags = {{"ticker", FlagType::String, "", "it's: 代码\nsecond line"},
                         {"strict", FlagType::Bool, "false", "strict"},
                         {"dial-timeout", FlagType::Int, "30", "dial"}};
    query->Run = noop;
    root_.AddCommand(std::move(query));
    auto result = std::make_unique<Command>();
    result->Use = "result <job_id>";
    result->Run = noop;
    root_.AddCommand(std::move(result));
    auto remote = std::make_unique<Command>();
    remote->Use = "remote";
    // Known only from remote down. In "velmar --region remote " the root does not know the flag,
    // so "remote" is still taken as a subcommand; in "velmar remote --region add " the word "add"
    // is its value, and the path stays at remote.
    remote->PersistentFlags = {{"region", FlagType::String, "", "region"}};
    auto add = std::make_unique<Command>();
    add->Use = "add";
    add->Run = noop;
    remote->AddCommand(std::move(add));
    root_.AddCommand(std::move(remote));
    AddBuiltins(root_);
  }

  Command root_;
};

// Command lines up to the cursor and the words offered there.
const struct {
  // A trailing blank means a new, empty word is being completed; without it the last word is. The
  // text is placed between single quotes in the driver, so it must not contain one.
  const char* Line;
  // Compared with normalized output but not normalized itself, so the words must be written sorted
  // with single blanks between them.
  const char* Want;
} kLines[] = {
    {"velmar ", "completion help query remote result"},
    {"velmar re", "remote result"},
    {"velmar --json q", "query"},
    {"velmar --server query ", "completion help query remote result"},
    {"velmar --server=x re", "remote result"},
    {"velmar query --t", "--ticker"},
    {"velmar query --ticker ", ""},
    {"velmar query what ", ""},
    {"velmar query what --s", "--server --strict"},
    {"velmar remote ", "add"},
    {"velmar --region remote ", "add"},
    {"velmar remote --region add ", "add"},
    {"velmar remote add --", "--help --json --region --server"},
    {"velmar completion ", "bash fish zsh"},
    {"velmar -- ", ""},
};

TEST_F(CompletionTest, ScriptsParse) {
  const struct {
    const char* Shell;
    std::string Script;
  } cases[] = {{"bash", BashCompletion(root_)},
               {"zsh", ZshCompletion(root_)},
               {"fish", FishCompletion(root_)}};
  // Tells a run in which every shell was missing, reported as skipped, from one that passed.
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shell);
    if (!installed(c.Shell)) continue;
    std::string path = writeTemp(std::string("syntax.") + c.Shell, c.Script);
    // With -n the shell parses the script without running it.
    ShellRun r = runShell(std::string(c.Shell) + " -n " + path);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Output, "");
    std::remove(path.c_str());
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no shell installed";
}

// Runs driver (which sources the script at $1 and defines t) for every line,
// one output line per command line.
void expectCompletions(const std::string& shell, const std::string& command,
                       const std::string& script, const std::string& driver) {
  std::string scriptPath = writeTemp("script." + shell, script);
  std::string body = driver;
  for (const auto& l : kLines) body += std::string("t '") + l.Line + "'\n";
  std::string driverPath = writeTemp("driver." + shell, body);
  // The driver is the program and the script its first argument, which the driver sources before
  // the t calls run.
  ShellRun r = runShell(command + " " + driverPath + " " + scriptPath);
  ASSERT_EQ(r.Status, 0) << r.Output;
  std::istringstream out(r.Output);
  for (const auto& l : kLines) {
    SCOPED_TRACE(l.Line);
    std::string got;
    // Output lines are paired with kLines by position, so t must print exactly one line even when
    // nothing is offered; any extra line, errors included, would shift the later pairs.
    ASSERT_TRUE(std::getline(out, got)) << r.Output;
    EXPECT_EQ(normalized(got), l.Want);
  }
  std::remove(scriptPath.c_str());
  std::remove(driverPath.c_str());
}

// read drops the trailing blank, so the driver adds the empty word itself: "velmar " becomes two
// words with COMP_CWORD 1, the same index as for "velmar re".
TEST_F(CompletionTest, BashOffersCommandsAndFlags) {
  if (!installed("bash")) GTEST_SKIP() << "bash not installed";
  // Without bash-completion loaded the script reads COMP_WORDS itself.
  expectCompletions("bash", "bash", BashCompletion(root_),
                    "source \"$1\"\n"
                    "t() {\n"
                    "  read -ra COMP_WORDS <<< \"$1\"\n"
                    "  [[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
                    "  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                    "  __velmar_complete\n"
                    "  echo \"${COMPREPLY[*]}\"\n"
                    "}\n");
}

// compdef must exist before the script is sourced, since sourcing ends by calling it. Arrays count
// from 1 here, so CURRENT is the word count itself: 2 for "velmar re", where the walk, starting at
// 2, has nothing to pass over.
TEST_F(CompletionTest, ZshOffersCommandsAndFlags) {
  if (!installed("zsh")) GTEST_SKIP() << "zsh not installed";
  // The completion system's functions are replaced by stand-ins that print
  // the offered words that match the prefix.
  expectCompletions("zsh", "zsh -f", ZshCompletion(root_),
                    "compdef() { : }\n"
                    "_files() { : }\n"
                    "_describe() {\n"
                    "  local -a a\n"
                    "  a=(\"${(@P)${@[-1]}}\")\n"
                    "  a=(${a%%:*})\n"
                    "  print -rn -- \"${(@M)a:#${PREFIX}*}\"\n"
                    "}\n"
                    "source \"$1\"\n"
                    "t() {\n"
                    "  local -a words\n"
                    "  words=(${(s: :)1})\n"
                    "  [[ $1 == *' ' ]] && words+=('')\n"
                    "  local CURRENT=${#words} PREFIX=${words[-1]}\n"
                    "  _velmar\n"
                    "  print\n"
                    "}\n");
}

// Here the shell's own completion engine is asked through complete -C, so the registered
// conditions are tested as well as the functions. Each offer may carry a tab and a description,
// which is cut off, and echo joins the offers into one line.
TEST_F(CompletionTest, FishOffersCommandsAndFlags) {
  if (!installed("fish")) GTEST_SKIP() << "fish not installed";
  // Older fish lacks --no-config; user configuration is then read too.
  std::string fish = runShell("fish --no-config -c true").Status == 0 ? "fish --no-config" : "fish";
  expectCompletions("fish", fish, FishCompletion(root_),
                    "source $argv[1]\n"
                    "function t\n"
                    "    echo (complete -C $argv[1] | string replace -r '\\t.*' '')\n"
                    "end\n");
}

}  // namespace
}  // namespace velmar::platform::cli
