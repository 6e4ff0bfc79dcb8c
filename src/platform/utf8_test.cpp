// Tests for UTF-8 decoding.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar::platform {
namespace {

TEST(DecodeRuneTest, AcceptsOnlyWellFormedSequences) {
  const struct {
    const char* Name;
    std::string In;
    char32_t Cp;
    std::size_t Len;
    bool Valid;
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
    SCOPED_TRACE(c.Name);
    Rune r = DecodeRune(c.In);
    EXPECT_EQ(r.CodePoint, c.Cp);
    EXPECT_EQ(r.Length, c.Len);
    EXPECT_EQ(r.Valid, c.Valid);
  }
}

// Classes that use every part of a class: listed bytes, a lower bound and
// the non-ASCII half.
constexpr bytes::Class kQuoteOrControl{.Any = {'"', '\\'}, .Count = 2, .Below = 0x20};
constexpr bytes::Class kBrackets{.Any = {'"', '[', ']', '{', '}'}, .Count = 5};

// The block scans against the byte-at-a-time rule: one special byte at every
// position of runs up to four blocks long, started from every offset up to
// it, with fillers next to the class boundaries and bytes after the special
// one that would catch a borrow read as a hit.
TEST(ByteScanTest, BlockScansAgreeWithTheByteRule) {
  const struct {
    const char* Name;
    size_t (*Scan)(std::string_view, size_t);
    bool (*Special)(unsigned char);
  } scans[] = {
      {"SkipAscii", SkipAscii, [](unsigned char c) { return c >= 0x80; }},
      {"SkipPrintableAscii", SkipPrintableAscii,
       [](unsigned char c) { return c < 0x20 || c >= 0x7F; }},
      {"quote or control", bytes::Find<kQuoteOrControl>,
       [](unsigned char c) { return kQuoteOrControl.Has(c); }},
      {"quote or control by words", bytes::FindByWords<kQuoteOrControl>,
       [](unsigned char c) { return kQuoteOrControl.Has(c); }},
      {"brackets", bytes::Find<kBrackets>, [](unsigned char c) { return kBrackets.Has(c); }},
      {"not printable by words", bytes::FindByWords<bytes::kNotPrintable>,
       [](unsigned char c) { return c < 0x20 || c >= 0x7F; }},
  };
  const unsigned char fillers[] = {'a', 0x20, 0x7E, 0x21, 'Z', '{' + 1};
  const unsigned char hits[] = {0x00, 0x01, 0x1F, 0x20, '"',  '\\', '[', '{',
                                '}',  0x7E, 0x7F, 0x80, 0xBF, 0xE4, 0xFF};
  for (const auto& sc : scans) {
    SCOPED_TRACE(sc.Name);
    for (unsigned char filler : fillers) {
      for (unsigned char hit : hits) {
        for (size_t len = 0; len <= 70; ++len) {
          for (size_t pos = 0; pos <= len; ++pos) {
            std::string s(len, static_cast<char>(filler));
            if (pos < len) s[pos] = static_cast<char>(hit);
            if (pos + 1 < len) s[pos + 1] = '\x01';
            for (size_t from = 0; from <= pos; from += (from < 3 || pos - from < 3) ? 1 : 7) {
              size_t want = from;
              while (want < s.size() && !sc.Special(static_cast<unsigned char>(s[want]))) ++want;
              ASSERT_EQ(sc.Scan(s, from), want)
                  << "filler " << int(filler) << " hit " << int(hit) << " at " << pos << " of "
                  << len << " from " << from;
            }
          }
        }
      }
    }
  }
}

// The run skipper against DecodeRune: every lead and second byte, third and
// fourth bytes at the continuation bounds and past them, whole and cut short.
TEST(Utf8Test, SkipMultiByteAgreesWithDecodeRune) {
  const unsigned char tails[] = {0x41, 0x80, 0x9F, 0xA0, 0xBF, 0xC0};
  for (unsigned b0 = 0; b0 < 256; ++b0) {
    for (unsigned b1 = 0; b1 < 256; ++b1) {
      for (unsigned char b2 : tails) {
        for (unsigned char b3 : tails) {
          const char bytes[] = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                                static_cast<char>(b3)};
          for (size_t len : {size_t{2}, size_t{4}}) {
            const std::string_view s(bytes, len);
            size_t want = 0;
            while (want < s.size()) {
              const Rune r = DecodeRune(s.substr(want));
              if (!r.Valid || r.CodePoint < 0x80) break;
              want += r.Length;
            }
            ASSERT_EQ(SkipMultiByte(s, 0), want)
                << std::hex << b0 << " " << b1 << " " << int(b2) << " " << int(b3) << " of " << len;
          }
        }
      }
    }
  }
}

TEST(ByteScanTest, ValidUtf8AcrossWordBoundaries) {
  const struct {
    const char* Name;
    std::string Seq;
    bool Valid;
  } cases[] = {
      {"two-byte", "\xc3\xa9", true},
      {"three-byte", "\xe4\xb8\xad", true},
      {"four-byte", "\xf0\x9f\x98\x80", true},
      {"line separator", "\xe2\x80\xa8", true},
      {"stray continuation", "\x80", false},
      {"truncated three-byte", "\xe4\xb8", false},
      {"over-long", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"lead before ASCII", "\xe4x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (size_t pad = 0; pad <= 17; ++pad) {
      const std::string s = std::string(pad, 'a') + c.Seq + std::string(9, 'b');
      EXPECT_EQ(ValidUtf8(s), c.Valid) << "after " << pad << " bytes";
      EXPECT_EQ(ValidUtf8(std::string(pad, 'a') + c.Seq), c.Valid) << "at the end after " << pad;
    }
  }
  EXPECT_TRUE(ValidUtf8(""));
}

TEST(WidthTest, FitAndCutKeepWholeCodePoints) {
  const struct {
    const char* Name;
    std::string In;
    size_t Width;
    std::string Fit;
    std::string Cut;
  } cases[] = {
      {"empty", "", 0, "", ""},
      {"fits exactly", "abc", 3, "abc", "abc"},
      {"ASCII cut", "abcdef", 4, "abcd", "abc…"},
      {"width 0", "abc", 0, "", ""},
      {"width 1 holds only the ellipsis", "abc", 1, "a", "…"},
      {"wide characters are not split", "中文字", 5, "中文", "中文…"},
      {"a wide character past the edge", "a中", 2, "a", "a…"},
      {"wide characters fit exactly", "ab中", 4, "ab中", "ab中"},
      {"an invalid byte takes one column",
       "ÿþ"
       "ab",
       3,
       "ÿþ"
       "a",
       "ÿþ…"},
      {"a truncated sequence goes byte by byte", "abä¸", 3, "abä", "ab…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FitWidth(c.In, c.Width), c.Fit);
    EXPECT_EQ(CutToWidth(c.In, c.Width), c.Cut);
    EXPECT_LE(DisplayWidth(c.Cut), c.Width);
  }
}

}  // namespace
}  // namespace velmar::platform
