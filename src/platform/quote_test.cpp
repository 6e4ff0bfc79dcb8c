// Tests for message quoting and UTF-8 decoding.
#include "platform/quote.h"

#include <gtest/gtest.h>

namespace velmar::platform {
namespace {

TEST(QuoteTest, EscapesAsDocumented) {
  const struct {
    const char* name;
    std::string in;
    std::string want;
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
      {"U+00A0 and U+FFFD kept", "\xc2\xa0\xef\xbf\xbd", "\"\xc2\xa0\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(DecodeRuneTest, AcceptsOnlyWellFormedSequences) {
  const struct {
    const char* name;
    std::string in;
    char32_t cp;
    std::size_t len;
    bool valid;
  } cases[] = {
      {"ASCII", "A", U'A', 1, true},
      {"NUL", std::string(1, '\0'), 0, 1, true},
      {"smallest two-byte", "\xc2\x80", 0x80, 2, true},
      {"largest two-byte", "\xdf\xbf", 0x7FF, 2, true},
      {"smallest three-byte", "\xe0\xa0\x80", 0x800, 3, true},
      {"last before surrogates", "\xed\x9f\xbf", 0xD7FF, 3, true},
      {"first after surrogates", "\xee\x80\x80", 0xE000, 3, true},
      {"smallest four-byte", "\xf0\x90\x80\x80", 0x10000, 4, true},
      {"largest code point", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
      {"only the first sequence is taken", "\xc3\xa9x", 0xE9, 2, true},
      {"stray continuation", "\x80", 0xFFFD, 1, false},
      {"C0 lead is over-long", "\xc0\x80", 0xFFFD, 1, false},
      {"C1 lead is over-long", "\xc1\xbf", 0xFFFD, 1, false},
      {"over-long three-byte", "\xe0\x9f\xbf", 0xFFFD, 1, false},
      {"surrogate", "\xed\xa0\x80", 0xFFFD, 1, false},
      {"over-long four-byte", "\xf0\x8f\xbf\xbf", 0xFFFD, 1, false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 0xFFFD, 1, false},
      {"F5 lead", "\xf5\x80\x80\x80", 0xFFFD, 1, false},
      {"FF", "\xff", 0xFFFD, 1, false},
      {"truncated at end", "\xe4\xb8", 0xFFFD, 1, false},
      {"broken by ASCII", "\xe4x\xad", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rune r = DecodeRune(c.in);
    EXPECT_EQ(r.CodePoint, c.cp);
    EXPECT_EQ(r.Length, c.len);
    EXPECT_EQ(r.Valid, c.valid);
  }
}

}  // namespace
}  // namespace velmar::platform
