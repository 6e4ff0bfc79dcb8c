// Tests for velmar(1): it covers the whole command tree and every error
// category the sources emit, its examples are valid command lines, and groff
// formats it without a warning.
#include "cmd/man_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cmd/commands.h"
#include "outcome/outcome.h"
#include "platform/cli/man.h"

namespace velmar::cmd {
namespace {

namespace cli = platform::cli;

// Checks the manual page against the sources it describes. eachCommand visits a command before its
// children, which lets the coverage test look up every command and its own flags in the page text.
// The other tests check the category table's order, put each example through the real flag parser,
// and have groff format the whole page.
void eachCommand(const cli::Command& c, const std::function<void(const cli::Command&)>& f) {
  f(c);
  for (const auto& child : c.Children()) eachCommand(*child, f);
}

TEST(ManualPage, CoversEveryCommandFlagAndCategory) {
  std::string page = ManualPage("2026-12-17");
  Globals g;
  auto root = newRootCommand(g);
  int commands = 0;
  eachCommand(*root, [&](const cli::Command& c) {
    SCOPED_TRACE(c.CommandPath());
    // The root has no parent and needs no subsection, but its flags are still checked below.
    if (c.Parent() != nullptr) {
      ++commands;
      EXPECT_NE(page.find(".SS \"" + cli::RoffEscape(c.CommandPath())), std::string::npos);
    }
    for (const cli::FlagSpec& f : cli::OwnFlags(c)) {
      // The closing font change marks the end of the name, so --wait-timeout cannot satisfy the
      // search for --wait.
      EXPECT_NE(page.find("\\-\\-" + cli::RoffEscape(f.Name) + "\\fR"), std::string::npos)
          << f.Name;
    }
  });
  // A floor, so adding commands passes while a walk that finds too few fails.
  EXPECT_GE(commands, 8);  // login query result version help completion bash zsh fish
  for (const outcome::CategoryRow& c : outcome::CategoryTable()) {
    // Matches the name as the heading of an entry; a mention in running text is not enough.
    EXPECT_NE(page.find(".TP\n\\fB" + cli::RoffEscape(c.Name) + "\\fR\n"), std::string::npos)
        << c.Name;
  }
  for (const char* want :
       {"VELMAR_SERVER_URL", "VELMAR_ENABLE_HTTP2", "VELMAR_DEBUG", "BRAXLUND_CONFIG_DIR",
        "\\fBHOME\\fR", "https_proxy", "SSL_CERT_FILE", "credentials.json",
        ".SH \"EXIT STATUS\"\n.TP\n\\fB0\\fR", "\\fB1\\fR", "\\fB2\\fR"}) {
    EXPECT_NE(page.find(want), std::string::npos) << want;
  }
}

// Every category reaches its row through Row(), so the table must hold one
// row per category, in declaration order, each with its own name.
TEST(CategoryTable, OneRowPerCategoryInOrder) {
  const auto& rows = outcome::CategoryTable();
  // OutputEncodeFailed has to be the last enumerator: its zero-based value plus one is the
  // expected number of rows. A category added after it must replace it here.
  ASSERT_EQ(rows.size(), static_cast<size_t>(outcome::ErrorCategory::OutputEncodeFailed) + 1);
  std::set<std::string> names;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].Name);
    EXPECT_EQ(static_cast<size_t>(rows[i].Category), i);
    EXPECT_TRUE(names.insert(rows[i].Name).second);
  }
  EXPECT_EQ(outcome::Row(outcome::ErrorCategory::Network).ExitCode, 2);
  EXPECT_EQ(outcome::Row(outcome::ErrorCategory::Interrupted).ExitCode, 130);
}

// Words of an example, with double-quoted words kept whole.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  // any records that a word has begun, even an empty one: "" yields an empty word, while repeated
  // spaces yield none.
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) out.push_back(cur);
  return out;
}

TEST(ManualPage, ExamplesAreValidCommandLines) {
  Globals g;
  auto root = newRootCommand(g);
  for (const cli::ManEntry& e : manExamples().Entries) {
    SCOPED_TRACE(e.Term);
    std::vector<std::string> args = words(e.Term);
    ASSERT_FALSE(args.empty());
    ASSERT_EQ(args[0], "velmar");
    args.erase(args.begin());
    const cli::Command& c = cli::Find(*root, args);
    ASSERT_NE(&c, root.get());
    // The number of steps up to the root equals the number of leading command words. For "login
    // --no-browser" it is 1, which leaves only the flag for ParseFlags.
    int depth = 0;
    for (const cli::Command* p = &c; p->Parent() != nullptr; p = p->Parent()) ++depth;
    args.erase(args.begin(), args.begin() + depth);
    cli::FlagValues values;
    auto positional = cli::ParseFlags(cli::AcceptedFlags(c), args, values);
    ASSERT_TRUE(positional.has_value()) << positional.error().Message();
    // If the flag named by InsteadOfArgs is set, it replaces the positional arguments, so none may
    // be given. A negative ExactArgs means the count is not checked here.
    if (!c.InsteadOfArgs.empty() && values.Bool(c.InsteadOfArgs)) {
      EXPECT_EQ(positional->size(), 0U);
    } else if (c.ExactArgs >= 0) {
      EXPECT_EQ(static_cast<int>(positional->size()), c.ExactArgs);
    }
  }
}

TEST(ManualPage, GroffFormatsWithoutWarnings) {
  if (system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff not installed";
  // The process id keeps test runs in parallel from sharing one file.
  std::string path = ::testing::TempDir() + "velmar_page_" + std::to_string(getpid()) + ".1";
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before groff reads it.
  std::ofstream(path) << ManualPage("2026-12-17");
  // -z suppresses the formatted page and -ww enables all warnings, so with stderr merged in,
  // whatever is read back is a diagnostic. -K utf8 declares the encoding of the Chinese text.
  FILE* p = popen(("groff -ww -z -K utf8 -Tutf8 -man " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  // Reads to end of file so every diagnostic is collected before pclose returns the exit status.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(output, "");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace velmar::cmd
