// Tests for the roff manual page: escaping of texts, paragraph layout, and a
// page for a small tree that lists every command and flag and that groff
// formats without a warning.
#include "platform/cli/man.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace velmar::platform::cli {
namespace {

// Pins the exact roff text that RoffEscape and RoffParagraphs give for small inputs, then renders
// a page from a small command tree. The fixture builds that tree and the page information anew for
// each page test. One page test looks for fragments and checks the order of the sections; the
// other writes the page to a temporary file and has groff format it, and is skipped where groff is
// not installed.
TEST(RoffEscapeTest, Cases) {
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"plain", "query the corpus", "query the corpus"},
      {"hyphens become minus signs", "--dial-timeout", "\\-\\-dial\\-timeout"},
      {"backslash", "a\\nb", "a\\enb"},
      {"quotes and accents", "it's \"x\" `y`", "it\\(aqs \\(dqx\\(dq \\(gay\\(ga"},
      {"leading dot on every line", ".TH x\n.SH", "\\&.TH x\n\\&.SH"},
      {"dot inside a line stays", "a.b .c", "a.b .c"},
      {"leading apostrophe is escaped", "'br", "\\(aqbr"},
      {"tab to blank, controls dropped", "a\tb\x01\x1b[0m\x7f", "a b[0m"},
      {"escape sequences stay text", "\\fB\\-", "\\efB\\e\\-"},
      {"UTF-8 passes through", "投研—语料库（agent）", "投研—语料库（agent）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RoffEscape(c.In), c.Want);
  }
}

// The break macro is ".PP" throughout, so a blank line between two texts appears as one .PP line
// however many blank lines there were. Lines with a leading tab are expected between ".RS 4",
// ".nf" and ".fi", ".RE", without the tab and without break points.
TEST(RoffParagraphsTest, Cases) {
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"one line", "text", "text\n"},
      {"lines are filled together", "one\ntwo\n", "one\ntwo\n"},
      {"blank line starts a paragraph", "one\n\n\ntwo", "one\n.PP\ntwo\n"},
      {"leading and trailing blanks dropped", "\n  one  \n\n", "one\n"},
      {"tab lines form an indented block", "To load:\n\n\tsource <(x)\n",
       "To load:\n.PP\n.RS 4\n.nf\nsource <(x)\n.fi\n.RE\n"},
      {"block ends where text resumes", "\ta\n\tb\nc", ".RS 4\n.nf\na\nb\n.fi\n.RE\nc\n"},
      {"a line of dots cannot become a request", "x\n.y", "x\n\\&.y\n"},
      {"break points after CJK text", "投研，x 库\n\t代码",
       "投\\:研，\\:x 库\\:\n.RS 4\n.nf\n代码\n.fi\n.RE\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RoffParagraphs(c.In, ".PP"), c.Want);
  }
}

// Only its presence matters: synopsis tests whether Run is set and does not call it.
int noop(const Invocation&, Writer&, Writer&) { return 0; }

// root_ owns the tree, as each child is moved into its parent. remote has a child but no handler,
// so the synopsis has no line for it, only for "remote add".
class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Use = "velmar";
    root_.Short = "Velmar — 投研语料库客户端";
    // The second line starts with a dot, which roff would take for a section request; the page
    // must carry it as "\&.SH".
    root_.Long = "Long text.\n.SH not a section";
    root_.PersistentFlags = {{"server", FlagType::String, "", "服务端地址"},
                             {"json", FlagType::Bool, "false", "JSON 输出"}};
    auto query = std::make_unique<Command>();
    query->Use = "query <question>";
    // One text with an apostrophe, quotes, a backslash and a hyphen, so a single heading check
    // covers four escapes.
    query->Short = "it's \"quoted\" \\ -x";
    query->LocalFlags = {{"ticker", FlagType::String, "", "股票代码"},
                         {"dial-timeout", FlagType::Int, "30", "秒"}};
    query->Run = noop;
    root_.AddCommand(std::move(query));
    auto remote = std::make_unique<Command>();
    remote->Use = "remote";
    auto add = std::make_unique<Command>();
    add->Use = "add <name>";
    // A non-empty string default, so the page must show the note with escaped quotes around eu.
    add->LocalFlags = {{"region", FlagType::String, "eu", "region"}};
    add->Run = noop;
    remote->AddCommand(std::move(add));
    root_.AddCommand(std::move(remote));
    // The completion commands that the page test looks for come from this call, not from the tree
    // above.
    AddBuiltins(root_);
    info_.Date = "2026-01-02";
    info_.Source = "velmar v1";
    info_.Manual = "User Commands";
    // ENVIRONMENT has no text, so its first .TP must follow the heading directly; EXAMPLES has
    // text in between.
    info_.Sections = {{"ENVIRONMENT", "", {{"VELMAR_SERVER_URL", "服务端地址。"}}},
                      {"EXAMPLES", "Intro.", {{"velmar query --ticker AAPL \"x\"", "查询。"}}}};
  }

  Command root_;
  ManPageInfo info_;
};

TEST_F(ManPageTest, ListsEveryCommandAndFlag) {
  std::string page = ManPage(root_, info_);
  // The fragments also pin the break points: "输出" becomes "输\:出\:", while "址" gets none because
  // the closing "。" follows it.
  for (const char* want : {
           ".TH \"VELMAR\" \"1\" \"2026\\-01\\-02\" \"velmar v1\" \"User Commands\"\n",
           ".SH NAME\nvelmar \\- Velmar — 投研语料库客户端\n",
           "\\fBvelmar query\\fR [\\fIflags\\fR] \\fI<question>\\fR\n.br\n",
           "\\fBvelmar remote add\\fR [\\fIflags\\fR] \\fI<name>\\fR\n.br\n",
           ".SS \"velmar query <question>\"\nit\\(aqs \\(dqquoted\\(dq \\e \\-x\n",
           ".SS \"velmar remote add <name>\"\n",
           ".SS \"velmar completion zsh\"\n",
           "\\fB\\-\\-dial\\-timeout\\fR \\fIint\\fR\n秒\\: (default 30)\n",
           "\\fB\\-\\-region\\fR \\fIstring\\fR\nregion (default \\(dqeu\\(dq)\n",
           ".SH \"GLOBAL FLAGS\"\n",
           "\\fB\\-\\-json\\fR\nJSON 输\\:出\\:\n",
           "\\fB\\-h, \\-\\-help\\fR\n",
           "\\&.SH not a section\n",
           ".SH \"ENVIRONMENT\"\n.TP\n\\fBVELMAR_SERVER_URL\\fR\n服\\:务\\:端\\:地\\:址。\\:\n",
           ".SH \"EXAMPLES\"\nIntro.\n.TP\n\\fBvelmar query \\-\\-ticker AAPL \\(dqx\\(dq\\fR\n",
       }) {
    EXPECT_NE(page.find(want), std::string::npos) << want << "\n--- in ---\n" << page;
  }
  // Sections stand in the order readers expect.
  size_t last = 0;
  for (const char* title : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH COMMANDS",
                            ".SH \"GLOBAL FLAGS\"", ".SH \"ENVIRONMENT\"", ".SH \"EXAMPLES\""}) {
    size_t at = page.find(title);
    ASSERT_NE(at, std::string::npos) << title;
    // Strictly greater than 0 holds for the first title too, since comment lines and .TH come
    // before ".SH NAME".
    EXPECT_GT(at, last) << title;
    last = at;
  }
}

TEST_F(ManPageTest, GroffFormatsWithoutWarnings) {
  if (system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff not installed";
  // The process id keeps test runs at the same time from writing to one file.
  std::string path = ::testing::TempDir() + "velmar_man_" + std::to_string(getpid()) + ".1";
  // The unnamed stream is closed at the end of this statement, so the page is on disk before groff
  // opens it.
  std::ofstream(path) << ManPage(root_, info_);
  // -ww turns on all warnings and -z suppresses the formatted page. popen reads only standard
  // output, so 2>&1 is needed to see the warnings.
  FILE* p = popen(("groff -ww -z -K utf8 -Tutf8 -man " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[4096];
  // Reading to the end lets groff finish writing before pclose waits for it.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  // With the page itself suppressed, whatever was read is a diagnostic, so the output must be
  // empty.
  EXPECT_EQ(output, "");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace velmar::platform::cli
