// Tests for the flag parser: the accepted forms, conversion of bool and int
// values, the error texts, and values kept when parsing stops at an error.
#include <gtest/gtest.h>

#include "platform/cli/cli.h"

namespace velmar::platform::cli {
namespace {

// Checks ParseFlags against one flag list that mixes strings, bools, an int and help, with empty
// and non-empty defaults. The table test gives each case its own FlagValues, compares the
// positional words or the exact error text, and then the stored text of the flags the case names.
// Two more tests read values through the typed accessors and parse with a list that has no help
// flag.
const std::vector<FlagSpec> kFlags = {
    {"ticker", FlagType::String, "", "ticker"},
    {"server", FlagType::String, "https://x", "server"},
    {"strict", FlagType::Bool, "false", "strict"},
    {"json", FlagType::Bool, "false", "json"},
    {"dial-timeout", FlagType::Int, "30", "dial"},
    {"help", FlagType::Bool, "false", "help"},
};

// The brackets make word bounds visible: no words give "", while a single empty word gives "[]".
std::string join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += "[" + w + "]";
  return s;
}

// Values are compared as stored text, after conversion: "T" is expected as "true", "+7" as "7" and
// "010" as "10". A case names only the flags it is about, so an empty Values list checks no stored
// value at all.
TEST(ParseFlags, FormsValuesAndErrors) {
  const struct {
    // Used only as the trace label that tells which case failed.
    const char* Name;
    // The first element is already an argument; the program's name is not part of the list.
    std::vector<std::string> Args;
    std::string Words;                                        // positional words, each in brackets
    std::string Err;                                          // empty: success
    std::vector<std::pair<std::string, std::string>> Values;  // stored text after parsing
  } cases[] = {
      {"separate value", {"--ticker", "AAPL", "q"}, "[q]", "", {{"ticker", "AAPL"}}},
      {"joined value", {"--ticker=AAPL"}, "", "", {{"ticker", "AAPL"}}},
      {"joined value keeps later =", {"--ticker=a=b"}, "", "", {{"ticker", "a=b"}}},
      {"empty joined value", {"--server="}, "", "", {{"server", ""}}},
      {"string takes a dash word",
       {"--ticker", "-x", "--", "--json"},
       "[--json]",
       "",
       {{"ticker", "-x"}, {"json", "false"}}},
      {"string takes --", {"--ticker", "--", "q"}, "[q]", "", {{"ticker", "--"}}},
      {"bool alone", {"--strict", "yes"}, "[yes]", "", {{"strict", "true"}}},
      {"bool =false", {"--strict=false"}, "", "", {{"strict", "false"}}},
      {"bool =0", {"--strict=0"}, "", "", {{"strict", "false"}}},
      {"bool =T", {"--strict=T"}, "", "", {{"strict", "true"}}},
      {"bool =FALSE", {"--strict=FALSE"}, "", "", {{"strict", "false"}}},
      {"bool =True", {"--strict=True"}, "", "", {{"strict", "true"}}},
      {"bool bad value",
       {"--strict=yes"},
       "",
       "invalid argument \"yes\" for \"--strict\" flag: not a boolean (true or false)",
       {}},
      {"bool empty value",
       {"--strict="},
       "",
       "invalid argument \"\" for \"--strict\" flag: not a boolean (true or false)",
       {}},
      {"int", {"--dial-timeout", "5"}, "", "", {{"dial-timeout", "5"}}},
      {"int negative", {"--dial-timeout=-5"}, "", "", {{"dial-timeout", "-5"}}},
      {"int plus sign", {"--dial-timeout", "+7"}, "", "", {{"dial-timeout", "7"}}},
      {"int leading zero is decimal", {"--dial-timeout=010"}, "", "", {{"dial-timeout", "10"}}},
      {"int minimum",
       {"--dial-timeout=-9223372036854775808"},
       "",
       "",
       {{"dial-timeout", "-9223372036854775808"}}},
      {"int word",
       {"--dial-timeout", "abc"},
       "",
       "invalid argument \"abc\" for \"--dial-timeout\" flag: not a decimal integer",
       {}},
      {"int hex",
       {"--dial-timeout=0x10"},
       "",
       "invalid argument \"0x10\" for \"--dial-timeout\" flag: not a decimal integer",
       {}},
      {"int sign only",
       {"--dial-timeout=-"},
       "",
       "invalid argument \"-\" for \"--dial-timeout\" flag: not a decimal integer",
       {}},
      {"int overflow",
       {"--dial-timeout=9223372036854775808"},
       "",
       "invalid argument \"9223372036854775808\" for \"--dial-timeout\" flag: out of the "
       "64-bit integer range",
       {}},
      {"value quoted with escapes",
       {"--dial-timeout=a\"\n"},
       "",
       "invalid argument \"a\\\"\\n\" for \"--dial-timeout\" flag: not a decimal integer",
       {}},
      {"missing string value", {"q", "--ticker"}, "", "flag needs an argument: --ticker", {}},
      {"missing int value", {"--dial-timeout"}, "", "flag needs an argument: --dial-timeout", {}},
      {"unknown flag", {"--bogus"}, "", "unknown flag: --bogus", {}},
      {"unknown flag with value", {"--bogus=1"}, "", "unknown flag: --bogus", {}},
      {"unknown flag is not version", {"--version"}, "", "unknown flag: --version", {}},
      {"unknown shorthand", {"-x"}, "", "unknown shorthand flag: 'x' in -x", {}},
      {"unknown shorthand after h",
       {"-hx"},
       "",
       "unknown shorthand flag: 'x' in -hx",
       {{"help", "true"}}},
      {"multibyte shorthand", {"-中"}, "", "unknown shorthand flag: '中' in -中", {}},
      {"bad syntax", {"---x"}, "", "bad flag syntax: ---x", {}},
      {"bad syntax =", {"--=x"}, "", "bad flag syntax: --=x", {}},
      {"short help", {"-h"}, "", "", {{"help", "true"}}},
      {"short help with value", {"-h=false"}, "", "", {{"help", "false"}}},
      {"short help bad value",
       {"-h=x"},
       "",
       "invalid argument \"x\" for \"-h, --help\" flag: not a boolean (true or false)",
       {}},
      {"help=false", {"--help=false"}, "", "", {{"help", "false"}}},
      {"lone dash is a word", {"-", "--json"}, "[-]", "", {{"json", "true"}}},
      {"double dash ends flags",
       {"a", "--", "--strict", "-h", "--"},
       "[a][--strict][-h][--]",
       "",
       {{"strict", "false"}, {"help", "false"}}},
      {"empty word", {"", "--json"}, "[]", "", {{"json", "true"}}},
      {"stops at first error, keeps earlier",
       {"--json", "--bogus", "--strict", "--ticker=A"},
       "",
       "unknown flag: --bogus",
       {{"json", "true"}, {"strict", "false"}, {"ticker", ""}}},
      {"later repeat wins", {"--ticker=A", "--ticker", "B"}, "", "", {{"ticker", "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new object for each case, so a value stored by one case cannot satisfy the next.
    FlagValues v;
    auto words = ParseFlags(kFlags, c.Args, v);
    // An empty Err selects the success branch, so a case that expects a failure has to give its
    // message in full.
    if (c.Err.empty()) {
      // ASSERT leaves the test function, which keeps the next line from reading words that a
      // failed result does not hold. The cases after it are then not run.
      ASSERT_TRUE(words.has_value()) << words.error().Message();
      EXPECT_EQ(join(*words), c.Words);
    } else {
      ASSERT_FALSE(words.has_value());
      // The whole message is compared, so a change to the wording or the quoting in the parser
      // shows up here.
      EXPECT_EQ(words.error().Message(), c.Err);
    }
    // This runs for failing cases too, which is how the table pins that earlier values survive an
    // error: after "--json --bogus --strict" json is "true", while strict still has its default
    // "false".
    for (const auto& [name, want] : c.Values) EXPECT_EQ(v.String(name), want) << name;
  }
}

// Sets two flags and leaves the others alone, so each accessor is read both for a given value and
// for a default. Changed tells the two apart even where the text alone could not.
TEST(ParseFlags, DefaultsReadUnchangedAndTypedAccessors) {
  FlagValues v;
  // "--strict" is followed by another flag, not by a value, and " A " has blanks at both ends that
  // must be kept, since string values are stored without trimming.
  auto words = ParseFlags(kFlags, {"--strict", "--ticker", " A "}, v);
  ASSERT_TRUE(words.has_value());
  // The default is the text "30" in kFlags; Int turns it into a number on this read.
  EXPECT_EQ(v.Int("dial-timeout"), 30);
  EXPECT_FALSE(v.Changed("dial-timeout"));
  EXPECT_EQ(v.String("server"), "https://x");
  EXPECT_FALSE(v.Changed("server"));
  // The default text "false" reads the same as an explicit "--json=false" would; only Changed on
  // the next line shows that the flag was not given.
  EXPECT_FALSE(v.Bool("json"));
  EXPECT_FALSE(v.Changed("json"));
  EXPECT_TRUE(v.Bool("strict"));
  EXPECT_TRUE(v.Changed("strict"));
  EXPECT_EQ(v.String("ticker"), " A ");
  EXPECT_TRUE(v.Changed("ticker"));

  // A flag that was never registered reads as empty, false and zero.
  EXPECT_EQ(v.String("nope"), "");
  // The missing name gives empty text, which parseBool and parseInt both reject, and the accessors
  // turn that failure into false and 0.
  EXPECT_FALSE(v.Bool("nope"));
  EXPECT_EQ(v.Int("nope"), 0);
  EXPECT_FALSE(v.Changed("nope"));
}

// The short form has no meaning of its own: parseShort looks up "help" in the list it was given.
// With only json in the list the lookup returns null, and "h" is reported like any other unknown
// letter.
TEST(ParseFlags, ShortHelpOnlyWhereHelpExists) {
  FlagValues v;
  auto words = ParseFlags({{"json", FlagType::Bool, "false", ""}}, {"-h"}, v);
  ASSERT_FALSE(words.has_value());
  EXPECT_EQ(words.error().Message(), "unknown shorthand flag: 'h' in -h");
}

}  // namespace
}  // namespace velmar::platform::cli
