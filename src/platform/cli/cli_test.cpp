// Tests for running command lines through a small tree: the lookup of the
// named command, unknown subcommands, sequential flag errors, help, the
// argument count, handlers and the built-in help command.
#include "platform/cli/cli.h"

#include <gtest/gtest.h>

namespace velmar::platform::cli {
namespace {

// velmar [--server s] [--json]
//   query <question> --ticker --strict --dial-timeout   (one argument, code 7)
//   result <job_id>                                     (one argument, code 5)
//   version                                             (arguments unchecked)
//   remote [--region r]  (no handler)
//     add <name>                                        (one argument)
class CliTest : public ::testing::Test {
 protected:
  // Builds the tree drawn above, anew for each test. Every handler made here returns a different
  // exit code (7, 5, 0 and 3), so a wrong dispatch shows in the code as well as in the recorded
  // path.
  void SetUp() override {
    root_.Use = "velmar";
    root_.Short = "Velmar client";
    root_.PersistentFlags = {{"server", FlagType::String, "", "server address"},
                             {"json", FlagType::Bool, "false", "JSON output"}};
    // Makes a handler that notes what it was given and returns code. The inner lambda copies code
    // and the fixture pointer, because it outlives both this call and SetUp; the fixture owns
    // root_, so the pointer stays good as long as the handlers do.
    auto record = [this](int code) {
      return [this, code](const Invocation& inv, Writer& out, Writer& err) {
        ran_ = inv.Cmd->CommandPath();
        // Words and flags are copied, so that a test can still look at them after Execute has
        // returned.
        args_ = inv.Args;
        flags_ = inv.Flags;
        out.Write("out:" + inv.Cmd->Name());
        err.Write("err:" + inv.Cmd->Name());
        return code;
      };
    };
    auto query = std::make_unique<Command>();
    query->Use = "query <question>";
    query->Short = "Ask a question";
    query->ExactArgs = 1;
    query->LocalFlags = {{"ticker", FlagType::String, "", "ticker"},
                         {"strict", FlagType::Bool, "false", "strict"},
                         {"dial-timeout", FlagType::Int, "30", "dial time-out"}};
    query->Run = record(7);
    root_.AddCommand(std::move(query));
    auto result = std::make_unique<Command>();
    result->Use = "result <job_id>";
    result->ExactArgs = 1;
    // With --last the command takes no words, without it exactly one: "result --last" runs, while
    // "result --last j" and "result --last=false" are both errors.
    result->InsteadOfArgs = "last";
    result->LocalFlags = {{"last", FlagType::Bool, "false", "the latest job"}};
    result->Run = record(5);
    root_.AddCommand(std::move(result));
    auto version = std::make_unique<Command>();
    // ExactArgs keeps its -1, so "version x y" reaches the handler with both words.
    version->Use = "version";
    version->Run = record(0);
    root_.AddCommand(std::move(version));
    auto remote = std::make_unique<Command>();
    remote->Use = "remote";
    remote->Short = "Manage remotes";
    // Persistent on the middle command: "remote add" accepts --region, the root does not know it.
    // The lookup cases depend on that difference.
    remote->PersistentFlags = {{"region", FlagType::String, "", "region"}};
    auto add = std::make_unique<Command>();
    add->Use = "add <name>";
    add->ExactArgs = 1;
    add->Run = record(3);
    remote->AddCommand(std::move(add));
    root_.AddCommand(std::move(remote));
    // The root's Use has to be set by now, since the built-in texts copy its name.
    AddBuiltins(root_);
  }

  // The command at a path such as "velmar remote add".
  const Command& at(const std::string& path) const {
    // The walk starts after the first blank, so the root's own name is skipped. For "velmar remote
    // add" the blanks are at 6 and 13, which gives "remote" (13 - 6 - 1 = 6 characters) and then,
    // with no further blank, the rest, "add". A path of one word never enters the loop and yields
    // the root.
    const Command* c = &root_;
    size_t start = path.find(' ');
    while (start != std::string::npos) {
      size_t end = path.find(' ', start + 1);
      std::string word = path.substr(start + 1, end == std::string::npos ? end : end - start - 1);
      // A word without a match leaves c where it is; the path check below then reports the
      // mistyped path.
      if (const Command* child = c->Child(word)) c = child;
      start = end;
    }
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(c->CommandPath(), path);
    return *c;
  }

  Command root_;
  // What the last handler saw. These keep their values when no handler runs, so tests clear ran_
  // before each case and read an empty ran_ as "nothing ran".
  std::string ran_;
  std::vector<std::string> args_;
  FlagValues flags_;
};

// The brackets keep word boundaries visible: {"a b"} gives "[a b]" and {"a", "b"} gives "[a][b]",
// while no words give "".
std::string join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "]";
  return s;
}

// Whether a flag swallows the next word depends on the command reached so far. In "--region remote
// add" the root does not know --region, so remote and add are both followed. In "remote --region
// add" the flag is known and takes a value, so add is skipped and the lookup ends at remote.
TEST_F(CliTest, FindSkipsFlagsAndOnlyValuesOfKnownValueFlags) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Want;
  } cases[] = {
      {"nothing", {}, "velmar"},
      {"subcommand", {"query", "what"}, "velmar query"},
      {"bool flag takes no value", {"--json", "query"}, "velmar query"},
      {"value of a known string flag skipped", {"--server", "query"}, "velmar"},
      {"joined value skips nothing", {"--server=x", "query"}, "velmar query"},
      {"unknown flag skips nothing", {"--bogus", "query"}, "velmar query"},
      {"flag unknown at this level skips nothing",
       {"--region", "remote", "add"},
       "velmar remote add"},
      {"flag known at the child level skips its value",
       {"remote", "--region", "add"},
       "velmar remote"},
      {"nested", {"remote", "--json", "add", "x"}, "velmar remote add"},
      {"double dash stops", {"--", "query"}, "velmar"},
      {"lone dash skipped", {"-", "query"}, "velmar query"},
      {"stray word stops", {"nope", "query"}, "velmar"},
      {"word after the command is an argument", {"query", "remote"}, "velmar query"},
      {"builtin", {"completion", "bash"}, "velmar completion bash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Find(root_, c.Args).CommandPath(), c.Want);
  }
}

using Flags = std::vector<std::pair<std::string, std::string>>;

// Flags may stand before or after the subcommand and its words. In "--server query version" the
// word query is the value of --server, so version runs. After "--" even "--json" is a positional
// word, and the flag keeps its "false".
TEST_F(CliTest, ExecuteRunsTheHandler) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Ran;  // the command that ran, with its positional words
    int Exit;
    // Only the flags worth checking are listed, as text: an unset --dial-timeout reads "30", its
    // default.
    Flags Parsed;
  } cases[] = {
      // clang-format off
      {"code and args", {"query", "q", "--ticker", "A"}, "velmar query[q]", 7,
       {{"ticker", "A"}, {"dial-timeout", "30"}}},
      {"global before the subcommand", {"--json", "query", "q"}, "velmar query[q]", 7,
       {{"json", "true"}}},
      {"global after the argument", {"query", "q", "--server", "s"}, "velmar query[q]", 7,
       {{"server", "s"}}},
      {"value word that names a command", {"--server", "query", "version"}, "velmar version", 0,
       {{"server", "query"}}},
      {"double dash makes flags words", {"query", "--", "--json"}, "velmar query[--json]", 7,
       {{"json", "false"}}},
      {"inherited from a middle command", {"remote", "add", "n", "--region", "eu"},
       "velmar remote add[n]", 3, {{"region", "eu"}}},
      {"unchecked arguments", {"version", "x", "y"}, "velmar version[x][y]", 0, {}},
      {"--help=false", {"query", "--help=false", "q"}, "velmar query[q]", 7, {{"help", "false"}}},
      {"flag in place of the argument", {"result", "--last"}, "velmar result", 5,
       {{"last", "true"}}},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without this, a case whose handler did not run could pass on the path left by the case
    // before.
    ran_.clear();
    StringWriter out, err;
    Outcome o = Execute(root_, c.Args, out, err);
    EXPECT_FALSE(o.ParseFailed) << o.Error;
    // args_ needs no clearing, since a handler that runs overwrites it.
    EXPECT_EQ(ran_ + join(args_), c.Ran);
    EXPECT_EQ(o.Cmd->CommandPath(), ran_);
    EXPECT_EQ(o.ExitCode, c.Exit);
    // The outcome and the handler must agree: the caller reads the flags from the one, the handler
    // from its invocation.
    for (const auto& [name, want] : c.Parsed) {
      EXPECT_EQ(o.Flags.String(name), want) << name;
      EXPECT_EQ(flags_.String(name), want) << name;
    }
    // The handler wrote to the writers it was given.
    EXPECT_EQ(out.Text(), "out:" + o.Cmd->Name());
    EXPECT_EQ(err.Text(), "err:" + o.Cmd->Name());
  }
}

// An error can come from three stages, and each leaves different flags behind. An unknown
// subcommand is reported before parsing, so not even defaults are stored and json reads "". A bad
// flag stops the parser after the defaults and the flags to its left were stored, so json reads
// "true" before --bogus and "false" after it. A wrong count comes last, with every flag parsed. In
// "--ticker query q" the root does not know --ticker, so query is the command, q becomes the
// ticker and no argument is left.
TEST_F(CliTest, ExecuteReportsParserErrors) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    // The deepest command matched before the error: "remote zzz" gives velmar remote, while
    // "qurey" gives the root.
    std::string Cmd;  // the command reached
    // Compared whole, with the suggestions. These are sorted by name, not by closeness or by the
    // order of adding: "re" lists remote before result, though result was added first, and "fsh"
    // lists bash before fish.
    std::string Err;
    Flags Parsed;  // as parsed before the error; "" for json: not even its default
  } cases[] = {
      // clang-format off
      {"unknown root flag skips nothing", {"--ticker", "query", "q"}, "velmar query",
       "accepts 1 arg(s), received 0", {{"ticker", "q"}}},
      {"no arguments", {"query"}, "velmar query", "accepts 1 arg(s), received 0", {}},
      {"two arguments", {"query", "a", "b"}, "velmar query", "accepts 1 arg(s), received 2", {}},
      {"argument beside the flag that replaces it", {"result", "--last", "j"}, "velmar result",
       "--last takes the place of the arguments; received 1", {{"last", "true"}}},
      {"no argument without that flag", {"result", "--last=false"}, "velmar result",
       "accepts 1 arg(s), received 0", {{"last", "false"}}},
      {"bad int", {"query", "q", "--dial-timeout", "abc"}, "velmar query",
       "invalid argument \"abc\" for \"--dial-timeout\" flag: not a decimal integer", {}},
      {"missing value", {"query", "q", "--ticker"}, "velmar query",
       "flag needs an argument: --ticker", {}},
      {"json before the bad flag counts", {"query", "--json", "--bogus", "q"}, "velmar query",
       "unknown flag: --bogus", {{"json", "true"}}},
      {"json after the bad flag does not", {"query", "--bogus", "--json", "q"}, "velmar query",
       "unknown flag: --bogus", {{"json", "false"}}},
      {"root version flag", {"--version"}, "velmar", "unknown flag: --version", {}},
      {"shorthand", {"query", "-x"}, "velmar query", "unknown shorthand flag: 'x' in -x", {}},
      {"unknown subcommand", {"qurey", "--json"}, "velmar",
       "unknown command \"qurey\" for \"velmar\"\n\nDid you mean this?\n\tquery\n",
       {{"json", ""}}},
      {"unknown subcommand after flags", {"--json", "--bogus", "zzz"}, "velmar",
       "unknown command \"zzz\" for \"velmar\"", {{"json", ""}}},
      {"suggestion by prefix and case", {"VER"}, "velmar",
       "unknown command \"VER\" for \"velmar\"\n\nDid you mean this?\n\tversion\n", {}},
      {"several suggestions sorted", {"re"}, "velmar",
       "unknown command \"re\" for \"velmar\"\n\nDid you mean this?\n\tremote\n\tresult\n", {}},
      {"two edits", {"hlp"}, "velmar",
       "unknown command \"hlp\" for \"velmar\"\n\nDid you mean this?\n\thelp\n", {}},
      {"unknown word below the root", {"remote", "zzz"}, "velmar remote",
       "unknown command \"zzz\" for \"velmar remote\"", {}},
      {"unknown completion shell", {"completion", "fsh"}, "velmar completion",
       "unknown command \"fsh\" for \"velmar completion\"\n\nDid you mean this?\n\tbash\n\tfish\n\tzsh\n",
       {}},
      {"double dash alone", {"--"}, "velmar",
       "\"--\" must follow a command that takes arguments; \"velmar\" takes none", {}},
      {"double dash before a command", {"--json", "--", "query", "q"}, "velmar",
       "\"--\" must follow a command that takes arguments; \"velmar\" takes none",
       {{"json", "true"}}},
      {"extra argument to a completion shell", {"completion", "bash", "x"},
       "velmar completion bash", "accepts 0 arg(s), received 1", {}},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ran_.clear();
    StringWriter out, err;
    Outcome o = Execute(root_, c.Args, out, err);
    EXPECT_EQ(o.Cmd->CommandPath(), c.Cmd);
    EXPECT_TRUE(o.ParseFailed);
    EXPECT_EQ(o.Error, c.Err);
    EXPECT_EQ(o.ExitCode, 1);
    // An error in any stage must keep the handler from running.
    EXPECT_EQ(ran_, "");
    for (const auto& [name, want] : c.Parsed) EXPECT_EQ(o.Flags.String(name), want) << name;
    // The caller reports the error; Execute prints nothing.
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "");
  }
}

// --strict is a bool flag and takes no value, so "what next" counts as a second word. The words
// must survive the failed count, in order and without the flag between them, so that the caller
// can still use them.
TEST_F(CliTest, WrongArgumentCountKeepsTheWords) {
  StringWriter out, err;
  Outcome o = Execute(root_, {"query", "AAPL", "--strict", "what next"}, out, err);
  EXPECT_TRUE(o.ParseFailed);
  EXPECT_EQ(o.Error, "accepts 1 arg(s), received 2");
  EXPECT_EQ(o.Args, (std::vector<std::string>{"AAPL", "what next"}));
  EXPECT_TRUE(o.Flags.Bool("strict"));
}

// A root with a handler of its own that takes no arguments: a stray word is
// still an unknown command, and its local flags stay its own.
TEST(CliRootHandlerTest, RunsForFlagsAndRejectsStrayWords) {
  // This root has no built-ins, only query, so the suggestions can come from nowhere else.
  Command root;
  root.Use = "velmar";
  // Zero, not the default -1: a root with a handler reports a stray word as an unknown command
  // only when it takes no arguments.
  root.ExactArgs = 0;
  // Local, not persistent, so "query --version" must fail with an unknown flag.
  root.LocalFlags = {{"version", FlagType::Bool, "false", "version"}};
  root.Run = [](const Invocation& inv, Writer& out, Writer&) {
    // The word "help" is this handler's own output; it shows that an empty command line reaches
    // the handler instead of the generated help text.
    out.Write(inv.Flags.Bool("version") ? "v1" : "help");
    return 0;
  };
  auto query = std::make_unique<Command>();
  query->Use = "query";
  query->Run = [](const Invocation&, Writer& out, Writer&) {
    out.Write("query");
    return 0;
  };
  root.AddCommand(std::move(query));
  const struct {
    std::vector<std::string> Args;
    std::string Out;
    std::string Err;  // the parser's error, if any
  } cases[] = {
      {{}, "help", ""},
      {{"--version"}, "v1", ""},
      {{"query"}, "query", ""},
      {{"qurey"}, "", "unknown command \"qurey\" for \"velmar\"\n\nDid you mean this?\n\tquery\n"},
      {{"--version", "x"}, "", "unknown command \"x\" for \"velmar\""},
      {{"query", "--version"}, "", "unknown flag: --version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(join(c.Args));
    StringWriter out, err;
    Outcome o = Execute(root, c.Args, out, err);
    EXPECT_EQ(o.Error, c.Err);
    // Checked for the failing cases too, where an empty text shows that neither handler ran.
    EXPECT_EQ(out.Text(), c.Out);
  }
}

// Help is reached in three ways: by -h or --help, by a command without a handler, and by the help
// command. Each must print the HelpText of the command named. A request for help also wins over
// the argument count: "query a -h b" has two words where one is allowed and still exits with 0.
TEST_F(CliTest, HelpPrintsOnOutWithoutCheckingArguments) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Cmd;
  } cases[] = {
      {"no arguments", {}, "velmar"},
      {"global flag alone", {"--json"}, "velmar"},
      {"root -h", {"-h"}, "velmar"},
      {"--help after the command", {"query", "--help"}, "velmar query"},
      {"--help before the command", {"--help", "query"}, "velmar query"},
      {"-h among too many args", {"query", "a", "-h", "b"}, "velmar query"},
      {"--help=true", {"query", "--help=true"}, "velmar query"},
      {"group without handler", {"remote"}, "velmar remote"},
      {"nested help", {"remote", "add", "-h"}, "velmar remote add"},
      {"help command", {"help", "query"}, "velmar query"},
      {"help command nested", {"help", "remote", "add"}, "velmar remote add"},
      {"help command stops at a stray word below the root",
       {"help", "remote", "zzz"},
       "velmar remote"},
      {"help command alone", {"help"}, "velmar"},
      {"help of help", {"help", "help"}, "velmar help"},
      {"completion without shell", {"completion"}, "velmar completion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ran_.clear();
    StringWriter out, err;
    Outcome o = Execute(root_, c.Args, out, err);
    EXPECT_FALSE(o.ParseFailed) << o.Error;
    EXPECT_EQ(o.ExitCode, 0);
    // The help command's handler is not one made by record, so ran_ stays empty there as well.
    EXPECT_EQ(ran_, "");
    // The expected text comes from the command itself, so this checks which command was chosen and
    // that nothing else was printed, not the wording.
    EXPECT_EQ(out.Text(), at(c.Cmd).HelpText());
    EXPECT_EQ(err.Text(), "");
  }
}

// An unknown topic is an answer, not a failure: it goes to out with exit code 0 and is followed by
// the root's usage. The first word decides, so "nope query" lists both words although query
// exists. A word holding a backquote cannot stand between backquotes and is shown in double
// quotes.
TEST_F(CliTest, HelpCommandUnknownTopic) {
  const struct {
    const char* Name;
    std::vector<std::string> Args;
    std::string Head;
  } cases[] = {
      {"one word", {"help", "nope"}, "Unknown help topic [`nope`]\n"},
      {"several words", {"help", "nope", "query"}, "Unknown help topic [`nope` `query`]\n"},
      {"word with a backquote", {"help", "a`b"}, "Unknown help topic [\"a`b\"]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StringWriter out, err;
    Outcome o = Execute(root_, c.Args, out, err);
    EXPECT_FALSE(o.ParseFailed);
    EXPECT_EQ(o.ExitCode, 0);
    EXPECT_EQ(out.Text(), c.Head + root_.UsageText());
    EXPECT_EQ(err.Text(), "");
  }
}

// Each script must equal the one generated for root_. A handler that passed its own command
// instead of climbing to the root would describe only the shell's subtree and fail here.
TEST_F(CliTest, CompletionCommandsPrintScripts) {
  const struct {
    const char* Shell;
    std::string (*Script)(const Command&);
  } cases[] = {{"bash", BashCompletion}, {"zsh", ZshCompletion}, {"fish", FishCompletion}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shell);
    StringWriter out, err;
    Outcome o = Execute(root_, {"completion", c.Shell}, out, err);
    EXPECT_EQ(o.ExitCode, 0);
    EXPECT_EQ(out.Text(), c.Script(root_));
  }
}

}  // namespace
}  // namespace velmar::platform::cli
