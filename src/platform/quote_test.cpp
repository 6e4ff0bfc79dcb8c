// Tests for message quoting.
#include "platform/quote.h"

#include <gtest/gtest.h>

namespace velmar::platform {
namespace {

// Runs a table of inputs through Quote and compares the whole result, surrounding quotes included.
// The cases go through its branches: plain text, named and hex escapes, invalid bytes, and code
// points that are escaped or kept depending on whether they are printable.
TEST(QuoteTest, EscapesAsDocumented) {
  const struct {
    const char* Name;
    // A std::string with an explicit length can carry the NUL byte of the control case, where a
    // plain C string would end.
    std::string In;
    // Raw literals spell out the expected backslashes; characters that stay UTF-8 are given as
    // ordinary literals with their bytes.
    std::string Want;
  } cases[] = {
      {"empty", "", R"("")"},
      {"plain ASCII", "https", R"("https")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"named controls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other C0 and DEL as \\x", std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"invalid bytes one at a time", "a\xff\xc3z", R"("a\xff\xc3z")"},
      {"over-long slash", "\xc0\xaf", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"C1 controls", "\xc2\x80\xc2\x85\xc2\x9f", R"("\u0080\u0085\u009f")"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"printable non-ASCII kept", "h\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
       "\"h\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      {"U+FFFD and symbols kept", "\xef\xbf\xbd\xe2\x82\xac\xc2\xa9",
       "\"\xef\xbf\xbd\xe2\x82\xac\xc2\xa9\""},
      {"no-break and ideographic spaces",
       "a\xc2\xa0"
       "b\xe3\x80\x80",
       R"("a\u00a0b\u3000")"},
      {"zero-width and direction marks",
       "\xe2\x80\x8b\xe2\x80\x8f\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9",
       R"("\u200b\u200f\u202e\u2066\u2069")"},
      {"byte order mark and soft hyphen", "\xef\xbb\xbf\xc2\xad", R"("\ufeff\u00ad")"},
      {"next line", "\xc2\x85", R"("\u0085")"},
      {"private use and unassigned past U+FFFF", "\xf3\xb0\x80\x80\xf0\xaf\xbf\xbf",
       R"("\U000f0000\U0002ffff")"},
      {"combining mark kept", "e\xcc\x81", "\"e\xcc\x81\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Quote(c.In), c.Want);
  }
}

}  // namespace
}  // namespace velmar::platform
