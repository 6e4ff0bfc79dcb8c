// UTF-8 decoding and the word-at-a-time byte scans that every text path of the
// program shares: the JSON scanner and writers, the cleaners, quoting, the
// command-line layer and the event framing.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// True when s is well-formed UTF-8 throughout.
bool ValidUtf8(std::string_view s);

// Word-at-a-time byte classes. Each mask function takes eight bytes loaded in
// memory order and returns 0x80 in the lane of every byte of the class; lanes
// above the first true one may be set falsely (a borrow runs upwards), so only
// the lowest set lane is meaningful. FirstLane turns that into an offset.
namespace bytes {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;
// Word scans assume little-endian lanes; elsewhere the byte loops do the work.
inline constexpr bool kWordScan = std::endian::native == std::endian::little;

inline uint64_t Load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
// Bytes equal to c.
inline uint64_t Equal(uint64_t w, unsigned char c) {
  const uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHigh;
}
// Bytes below n, for n at most 0x80.
inline uint64_t Below(uint64_t w, unsigned char n) { return (w - kOnes * n) & ~w & kHigh; }
// Bytes at 0x80 and above.
inline uint64_t NonAscii(uint64_t w) { return w & kHigh; }
inline std::size_t FirstLane(uint64_t mask) {
  return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

// The first index at or after i whose byte is in the class, or s.size().
// wordMask gives the class for eight bytes at once, isIn for one byte; the
// two must agree.
template <class WordMask, class IsIn>
std::size_t Find(std::string_view s, std::size_t i, WordMask wordMask, IsIn isIn) {
  const char* p = s.data();
  const std::size_t n = s.size();
  if constexpr (kWordScan) {
    while (i + 8 <= n) {
      const uint64_t m = wordMask(Load(p + i));
      if (m != 0) return i + FirstLane(m);
      i += 8;
    }
  }
  while (i < n && !isIn(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

}  // namespace bytes

// The first index at or after i of a byte at 0x80 or above, or s.size().
inline std::size_t SkipAscii(std::string_view s, std::size_t i) {
  return bytes::Find(
      s, i, [](uint64_t w) { return bytes::NonAscii(w); },
      [](unsigned char c) { return c >= 0x80; });
}

// The first index at or after i of a byte that is not printable ASCII (a C0
// control, DEL, or any byte of 0x80 and above), or s.size().
inline std::size_t SkipPrintableAscii(std::string_view s, std::size_t i) {
  return bytes::Find(
      s, i,
      [](uint64_t w) { return bytes::Below(w, 0x20) | bytes::Equal(w, 0x7F) | bytes::NonAscii(w); },
      [](unsigned char c) { return c < 0x20 || c >= 0x7F; });
}

}  // namespace velmar::platform
