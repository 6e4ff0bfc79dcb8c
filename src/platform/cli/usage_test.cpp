// Tests for help and usage text: layout, flag lines with types and defaults,
// column alignment with wide characters, and which flags count as global.
#include <gtest/gtest.h>

#include "platform/cli/cli.h"

namespace velmar::platform::cli {
namespace {

// Compares complete usage and help texts, so that blank lines, sorting and column positions are
// all pinned. The fixture builds a tree with a leaf, a command that has both a handler and a
// child, and a nested child, each of which takes a different path through UsageText. Two tests
// build their own commands instead, for the examples and for names in wide characters. The handler
// here does nothing, since the texts depend only on whether one is set.
int noop(const Invocation&, Writer&, Writer&) { return 0; }

// root_ owns all the commands. The three pointers are what AddCommand returned and are valid as
// long as root_ is.
class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Use = "velmar";
    root_.Short = "Velmar — 投研语料库客户端";
    // The final line feed must be trimmed by HelpText, or two blank lines would come before
    // "Usage:".
    root_.Long = "Velmar 投研语料库客户端。\n第二行。\n";
    root_.PersistentFlags = {{"server", FlagType::String, "", "服务端地址"},
                             {"json", FlagType::Bool, "false", "JSON 输出"}};
    auto query = std::make_unique<Command>();
    query->Use = "query <question>";
    query->Short = "检索";
    query->ExactArgs = 1;
    // The defaults cover the outcomes of DefaultNote: 30, "fast" and a true bool are shown, while
    // 0, false and empty text are not. The list is out of alphabetical order, so the expected
    // table also shows the sorting.
    query->LocalFlags = {{"ticker", FlagType::String, "", "股票代码（必填）"},
                         {"strict", FlagType::Bool, "false", "严格模式"},
                         {"dial-timeout", FlagType::Int, "30", "拨号超时（秒）"},
                         {"offset", FlagType::Int, "0", "起点"},
                         {"mode", FlagType::String, "fast", "模式\n第二行"},
                         {"color", FlagType::Bool, "true", "彩色"}};
    query->Run = noop;
    query_ = root_.AddCommand(std::move(query));
    auto remote = std::make_unique<Command>();
    remote->Use = "remote";
    remote->Short = "Remotes";
    // json has the root's name but another type, so the texts show which of the two definitions a
    // command sees.
    remote->PersistentFlags = {{"region", FlagType::String, "", "区域"},
                               {"json", FlagType::String, "", "shadows the root's --json"}};
    remote->Run = noop;
    auto add = std::make_unique<Command>();
    add->Use = "add <name> [flags]";
    // add joins remote before remote is moved into the root. The move passes on ownership and
    // leaves the commands where they are, so add_ stays valid.
    add_ = remote->AddCommand(std::move(add));
    remote_ = root_.AddCommand(std::move(remote));
    auto versionCmd = std::make_unique<Command>();
    versionCmd->Use = "version";
    versionCmd->Short = "打印版本信息";
    versionCmd->Run = noop;
    root_.AddCommand(std::move(versionCmd));
  }

  Command root_;
  const Command* query_ = nullptr;
  const Command* remote_ = nullptr;
  const Command* add_ = nullptr;
};

// The root has children but no handler, so only the "[command]" line appears. It has no parent to
// inherit from, so there is no "Global Flags" part.
TEST_F(UsageTest, RootHelp) {
  EXPECT_EQ(root_.HelpText(),
            "Velmar 投研语料库客户端。\n第二行。\n"
            "\n"
            "Usage:\n"
            "  velmar [command]\n"
            "\n"
            "Available Commands:\n"
            "  query    检索\n"
            "  remote   Remotes\n"
            "  version  打印版本信息\n"
            "\n"
            "Flags:\n"
            "  -h, --help            help for velmar\n"
            "      --json            JSON 输出\n"
            "      --server string   服务端地址\n"
            "\n"
            "Use \"velmar [command] --help\" for more information about a command.\n");
}

TEST_F(UsageTest, LeafUsageWithTypesDefaultsAndGlobalFlags) {
  // The widest left entry, "      --dial-timeout int", takes 24 columns; with the gap of 3, help
  // texts start at column 27, and so does the second line of mode. The global table measures its
  // own rows, so its column differs: 21 + 3 = 24.
  EXPECT_EQ(query_->UsageText(),
            "Usage:\n"
            "  velmar query <question> [flags]\n"
            "\n"
            "Flags:\n"
            "      --color              彩色 (default true)\n"
            "      --dial-timeout int   拨号超时（秒） (default 30)\n"
            "  -h, --help               help for query\n"
            "      --mode string        模式\n"
            "                           第二行 (default \"fast\")\n"
            "      --offset int         起点\n"
            "      --strict             严格模式\n"
            "      --ticker string      股票代码（必填）\n"
            "\n"
            "Global Flags:\n"
            "      --json            JSON 输出\n"
            "      --server string   服务端地址\n");
  // Without a long description the short one leads the help.
  EXPECT_EQ(query_->HelpText(), "检索\n\n" + query_->UsageText());
}

TEST(UsageExamplesTest, HelpEndsWithTheExamples) {
  Command query;
  query.Use = "query";
  query.Short = "检索";
  query.Example = "velmar query --ticker AAPL \"毛利率\"\nvelmar --json query --ticker A q\n";
  // Example ends with a line feed, yet the expected text has no blank line after the second
  // example.
  EXPECT_EQ(query.HelpText(), "检索\n\n" + query.UsageText() +
                                  "\nExamples:\n"
                                  "  velmar query --ticker AAPL \"毛利率\"\n"
                                  "  velmar --json query --ticker A q\n");
  EXPECT_EQ(query.UsageText().find("Examples"), std::string::npos)
      << "a usage error shows the usage without the examples";
}

TEST_F(UsageTest, CommandWithHandlerAndChildrenShowsBothLines) {
  // "add" has no short text, so its row ends right after the name. The root's json is missing from
  // the global flags because remote defines that name itself.
  EXPECT_EQ(remote_->UsageText(),
            "Usage:\n"
            "  velmar remote [flags]\n"
            "  velmar remote [command]\n"
            "\n"
            "Available Commands:\n"
            "  add\n"
            "\n"
            "Flags:\n"
            "  -h, --help            help for remote\n"
            "      --json string     shadows the root's --json\n"
            "      --region string   区域\n"
            "\n"
            "Global Flags:\n"
            "      --server string   服务端地址\n"
            "\n"
            "Use \"velmar remote [command] --help\" for more information about a command.\n");
}

// The flags come from three levels: help from add itself, region and json from remote, and server
// from the root. The root's json is left out, since the nearer definition has taken the name.
TEST_F(UsageTest, NestedCommandInheritsTheNearestDefinitions) {
  // No description: the help is the usage alone. "[flags]" already in the
  // use line is not repeated.
  EXPECT_EQ(add_->HelpText(),
            "Usage:\n"
            "  velmar remote add <name> [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for add\n"
            "\n"
            "Global Flags:\n"
            "      --json string     shadows the root's --json\n"
            "      --region string   区域\n"
            "      --server string   服务端地址\n");
  std::vector<std::string> names;
  for (const FlagSpec& f : AcceptedFlags(*add_)) names.push_back(f.Name);
  // AcceptedFlags is not sorted: the command's own flags come first, then those of each parent
  // going up, in the order they were defined. The help text above sorts the inherited ones by
  // name.
  EXPECT_EQ(names, (std::vector<std::string>{"help", "region", "json", "server"}));
}

// "短" is three bytes but two columns wide, the same width as "ab", so both rows need the same two
// blanks before "x". Padding counted in bytes would push them apart.
TEST_F(UsageTest, WideNamesAlignByDisplayWidth) {
  Command root;
  root.Use = "app";
  for (const char* use : {"短", "ab"}) {
    auto c = std::make_unique<Command>();
    c->Use = use;
    c->Short = "x";
    root.AddCommand(std::move(c));
  }
  // "短" was added first but is listed second, because names are compared by bytes and "a" is lower
  // than the first byte of "短".
  EXPECT_NE(root.UsageText().find("Available Commands:\n  ab  x\n  短  x\n"), std::string::npos)
      << root.UsageText();
}

}  // namespace
}  // namespace velmar::platform::cli
