// Tests for the one-line and multi-line cleaning of outside text.
#include "outcome/sanitize.h"

#include <gtest/gtest.h>

#include <string>

#include "outcome/secrets.h"
#include "platform/utf8.h"

namespace velmar::outcome {
namespace {

const std::string kEllipsis = "\xE2\x80\xA6";
const std::string kZhong = "\xE4\xB8\xAD";  // one Chinese character, three bytes

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += unit;
  return s;
}

TEST(SanitizeTest, MapsCharactersInBothForms) {
  const struct {
    const char* Name;
    std::string In;
    std::string Detail;
    std::string Multiline;
  } cases[] = {
      {"empty", "", "", ""},
      {"tab, CR, LF", "x\ty\r\nz", "x y  z", "x y\nz"},
      {"ANSI colour loses only the escape", "\x1b[31mred\x1b[0m", "[31mred[0m", "[31mred[0m"},
      {"other C0 controls and DEL dropped", std::string("a\0b\a\b\f\x7fz", 8), "abz", "abz"},
      {"C1 control and U+FFFD kept", "a\xC2\x85z\xEF\xBF\xBD", "a\xC2\x85z\xEF\xBF\xBD",
       "a\xC2\x85z\xEF\xBF\xBD"},
      {"lone FF becomes one U+FFFD", "ab\xFFyz", "ab\xEF\xBF\xBDyz", "ab\xEF\xBF\xBDyz"},
      {"each bad byte of a broken sequence counts", "\xE4\xB8x\xC0\xAF",
       "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"no trimming or collapsing", "  A  b  ", "  A  b  ", "  A  b  "},
      {"only line breaks", "\r\n\n", "   ", "\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SanitizeDetail(c.In), c.Detail);
    EXPECT_EQ(SanitizeMultiline(c.In), c.Multiline);
    if (platform::ValidUtf8(c.In)) {
      EXPECT_EQ(SanitizeMultilineWellFormed(c.In), c.Multiline);
    }
  }
}

// On well-formed text the unchecking form agrees with the checking one:
// every control and DEL at every position of a run that crosses blocks,
// among ASCII, two-, three- and four-byte characters.
TEST(SanitizeTest, WellFormedFormAgreesOnWellFormedText) {
  const std::string units[] = {"a", "\xC2\x85", kZhong, "\xF0\x9F\x98\x80"};
  for (const std::string& unit : units) {
    const std::string run = repeat(unit, 40);
    for (int c = 0; c < 0x80; c = c == 0x1F ? 0x7F : c + 1) {
      for (size_t pos = 0; pos <= run.size(); pos += unit.size()) {
        std::string in = run;
        in.insert(pos, 1, static_cast<char>(c));
        ASSERT_EQ(SanitizeMultilineWellFormed(in), SanitizeMultiline(in))
            << "control " << c << " at " << pos << " among " << unit.size() << "-byte units";
      }
    }
  }
}

TEST(SanitizeTest, DetailLimitCountsCleanedCodePoints) {
  const std::string a512 = repeat("a", 512);
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"exactly 512 kept whole", a512, a512},
      {"513 cut to 512 plus ellipsis", a512 + "b", a512 + kEllipsis},
      {"512 Chinese characters pass whole", repeat(kZhong, 512), repeat(kZhong, 512)},
      {"600 Chinese characters cut", repeat(kZhong, 600), repeat(kZhong, 512) + kEllipsis},
      {"dropped escapes do not count", repeat("\x1bz", 10) + repeat("b", 500),
       repeat("z", 10) + repeat("b", 500)},
      {"tabs and line feeds count as blanks", repeat("\t", 300) + repeat("\n", 300),
       repeat(" ", 512) + kEllipsis},
      {"replacement characters count", repeat("\xFF", 513),
       repeat("\xEF\xBF\xBD", 512) + kEllipsis},
      {"trailing controls after the limit do not cut", a512 + "\x1b\x7f", a512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SanitizeDetail(c.In), c.Want);
  }
  EXPECT_EQ(SanitizeDetail(repeat(kZhong, 600)).size(), 1539u);
}

TEST(SanitizeTest, MultilineHasNoLimit) {
  std::string in = repeat("0123456789", 999) + "\n" + repeat(kZhong, 700);
  EXPECT_EQ(SanitizeMultiline(in), in);
}

TEST(SanitizeTest, EveryFormMasksSecretsBeforeCleaning) {
  // Held by the process from here on; no other test of this program uses it.
  RememberSecret("tk/Sec+r&9=zQ");
  const struct {
    const char* Name;
    std::string In;
    std::string Want;
  } cases[] = {
      {"raw, in a JSON body", R"({"error":"bad Bearer tk/Sec+r&9=zQ"})",
       R"({"error":"bad Bearer <redacted>"})"},
      {"JSON-escaped and percent-encoded", "tk\\/Sec+r&9=zQ tk%2FSec%2Br%269%3dzQ",
       "<redacted> <redacted>"},
      {"an escape inside it, then a tab", "tk/Sec+r&9=z\\u0051\t", "<redacted> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SanitizeDetail(c.In), c.Want);
    EXPECT_EQ(SanitizeMultiline(c.In), c.Want);
    EXPECT_EQ(SanitizeMultilineWellFormed(c.In), c.Want);
  }
  // The limit cuts after masking: a secret across it is never shown in part.
  const std::string cut = SanitizeDetail(repeat("a", 505) + "tk/Sec+r&9=zQ").Release();
  EXPECT_EQ(cut, repeat("a", 505) + "<redact" + kEllipsis);
}

}  // namespace
}  // namespace velmar::outcome
