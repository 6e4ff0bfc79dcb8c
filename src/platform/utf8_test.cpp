// Tests for UTF-8 decoding.
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace velmar::platform {
namespace {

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
