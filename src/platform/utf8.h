// UTF-8 decoding and checking, and the ASCII runs that the text paths skip
// before they look at a byte one at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/byte_scan.h"

namespace velmar::platform {

// One code point decoded from the start of a UTF-8 text.
struct Rune {
  char32_t CodePoint = 0;
  std::size_t Length = 0;  // bytes taken from the text
  bool Valid = false;
};

namespace detail {
Rune decodeMultiByte(std::string_view s);
}  // namespace detail

// Decodes the sequence at the start of s, which must not be empty. A byte that
// does not begin a valid sequence (a stray continuation byte, a truncated or
// over-long form, an encoded surrogate, a value above U+10FFFF) gives
// U+FFFD with Length 1 and Valid false.
inline Rune DecodeRune(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  return detail::decodeMultiByte(s);
}

// Appends the UTF-8 form of cp (at most U+10FFFF) to out, a std::string.
template <class Out>
void AppendRune(char32_t cp, Out* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The length of the well-formed multi-byte sequence at s[i] (2, 3 or 4), or 0
// when none starts there (an ASCII byte, or a byte that DecodeRune finds
// invalid). The second byte's range narrows for E0, ED, F0 and F4: that is
// what excludes over-long forms, surrogates and values past U+10FFFF.
inline std::size_t MultiByteLength(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
  const unsigned char b0 = byte(i);
  if (b0 < 0xC2) return 0;  // ASCII, a continuation byte, or an over-long lead
  if (b0 <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (i + 1 >= n) return 0;
  const unsigned char b1 = byte(i + 1);
  if (b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return b1 >= lo && b1 <= hi && cont(i + 2) ? 3 : 0;
  }
  if (b0 > 0xF4) return 0;
  const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
  return b1 >= lo && b1 <= hi && cont(i + 2) && cont(i + 3) ? 4 : 0;
}

// The end of the run of well-formed multi-byte sequences that starts at i:
// i itself when none starts there (an ASCII byte, or a byte that DecodeRune
// finds invalid), else the index after the last of them.
std::size_t SkipMultiByte(std::string_view s, std::size_t i);

// True when s is well-formed UTF-8 throughout.
bool ValidUtf8(std::string_view s);

// Terminal columns that s takes: two for a wide character (IsWide), one for
// any other code point and for each invalid byte.
std::size_t DisplayWidth(std::string_view s);

// The longest prefix of s that takes at most width terminal columns
// (DisplayWidth), whole code points only; an invalid byte counts as one.
std::string_view FitWidth(std::string_view s, std::size_t width);

// s when it takes at most width columns; else its longest prefix (FitWidth)
// within width - 1 columns and "…", which marks the cut and takes the last
// column. "" for width 0.
std::string CutToWidth(std::string_view s, std::size_t width);

// The first index at or after i of a byte at 0x80 or above, or s.size().
inline std::size_t SkipAscii(std::string_view s, std::size_t i) {
  return bytes::Find<bytes::kNonAscii>(s, i);
}

// The first index at or after i of a byte that is not printable ASCII (a C0
// control, DEL, or any byte of 0x80 and above), or s.size().
inline std::size_t SkipPrintableAscii(std::string_view s, std::size_t i) {
  return bytes::Find<bytes::kNotPrintable>(s, i);
}

}  // namespace velmar::platform
