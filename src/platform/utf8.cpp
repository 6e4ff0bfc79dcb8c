// UTF-8 decoding with the standard's rules for invalid sequences, the
// validity check with its ASCII fast path, and widths in terminal columns.
#include "platform/utf8.h"

#include "platform/unicode.h"

namespace velmar::platform {

namespace detail {

Rune decodeMultiByte(std::string_view s) {
  const Rune invalid{U'\uFFFD', 1, false};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  std::size_t len = 0;
  char32_t cp = 0;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4: that
  // is what excludes over-long forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  if (s.size() < len) return invalid;
  for (std::size_t i = 1; i < len; i++) {
    const unsigned char b = byte(i);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return invalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, len, true};
}

}  // namespace detail

std::size_t SkipMultiByte(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const std::size_t len = MultiByteLength(s, i);
    if (len == 0) break;
    i += len;
  }
  return i;
}

bool ValidUtf8(std::string_view s) {
  std::size_t i = SkipAscii(s, 0);
  while (i < s.size()) {
    const std::size_t end = SkipMultiByte(s, i);
    if (end == i) return false;
    i = SkipAscii(s, end);
  }
  return true;
}

std::size_t DisplayWidth(std::string_view s) {
  std::size_t width = 0;
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    width += IsWide(r.CodePoint) ? 2 : 1;
    s.remove_prefix(r.Length);
  }
  return width;
}

std::string_view FitWidth(std::string_view s, std::size_t width) {
  std::size_t used = 0, i = 0;
  while (i < s.size()) {
    const Rune r = DecodeRune(s.substr(i));
    const std::size_t w = IsWide(r.CodePoint) ? 2 : 1;
    if (used + w > width) break;
    used += w;
    i += r.Length;
  }
  return s.substr(0, i);
}

std::string CutToWidth(std::string_view s, std::size_t width) {
  if (DisplayWidth(s) <= width) return std::string(s);
  if (width == 0) return "";
  return std::string(FitWidth(s, width - 1)) + "…";
}

}  // namespace velmar::platform
