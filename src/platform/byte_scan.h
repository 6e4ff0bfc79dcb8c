// Finding the next byte of a class in a text, sixteen bytes at a time with
// SSE2 (every x86-64 machine has it), else eight at a time in a machine word.
// Every text path of the program stands on it: the JSON scanner, decoder and
// writers, the cleaners and quoting.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmar::platform::bytes {

// A class of bytes: those equal to one of Any[0..Count), those below Below
// (at most 0x80; 0 for none) and, with NonAscii, those at 0x80 and above.
struct Class {
  unsigned char Any[6] = {};
  int Count = 0;
  unsigned char Below = 0;
  bool NonAscii = false;

  constexpr bool Has(unsigned char c) const {
    for (int k = 0; k < Count; ++k) {
      if (c == Any[k]) return true;
    }
    return c < Below || (NonAscii && c >= 0x80);
  }
};

namespace detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;

inline uint64_t load(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// 0x80 in the lane of every byte of the class, for eight bytes loaded in
// memory order on a little-endian machine. A borrow runs upwards, so lanes
// above the first true one may be set falsely: only the lowest counts.
template <Class C>
uint64_t wordMask(uint64_t w) {
  uint64_t m = 0;
  for (int k = 0; k < C.Count; ++k) {
    const uint64_t x = w ^ (kOnes * C.Any[k]);
    m |= (x - kOnes) & ~x & kHigh;
  }
  if constexpr (C.Below > 0) m |= (w - kOnes * C.Below) & ~w & kHigh;
  if constexpr (C.NonAscii) m |= w & kHigh;
  return m;
}

#if defined(__SSE2__)
// Bit k set for byte k of the sixteen at p that is in the class.
template <Class C>
unsigned lanes(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i m = _mm_setzero_si128();
  for (int k = 0; k < C.Count; ++k) {
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(C.Any[k]))));
  }
  if constexpr (C.Below > 0) {
    // v < Below exactly when min(v, Below - 1) == v, all unsigned.
    const __m128i top = _mm_set1_epi8(static_cast<char>(C.Below - 1));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_min_epu8(v, top), v));
  }
  auto bits = static_cast<unsigned>(_mm_movemask_epi8(m));
  if constexpr (C.NonAscii) bits |= static_cast<unsigned>(_mm_movemask_epi8(v));
  return bits;
}
#endif

}  // namespace detail

// Eight bytes at a time in a machine word: Find where there is no SSE2,
// callable everywhere so that it is tested everywhere.
template <Class C>
std::size_t FindByWords(std::string_view s, std::size_t i) {
  const char* p = s.data();
  const std::size_t n = s.size();
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      if (const uint64_t m = detail::wordMask<C>(detail::load(p + i)); m != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(m)) / 8;
      }
      i += 8;
    }
  }
  while (i < n && !C.Has(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

// The first index at or after i whose byte is in the class C, or s.size().
template <Class C>
[[gnu::always_inline]] inline std::size_t Find(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  const char* p = s.data();
  const std::size_t n = s.size();
  while (i + 32 <= n) {
    const unsigned lo = detail::lanes<C>(p + i);
    const unsigned hi = detail::lanes<C>(p + i + 16);
    if ((lo | hi) != 0) return i + static_cast<std::size_t>(std::countr_zero(lo | (hi << 16)));
    i += 32;
  }
  if (i + 16 <= n) {
    if (const unsigned m = detail::lanes<C>(p + i); m != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(m));
    }
    i += 16;
  }
  while (i < n && !C.Has(static_cast<unsigned char>(p[i]))) ++i;
  return i;
#else
  return FindByWords<C>(s, i);
#endif
}

// Calls f(i) for each index of s, in order, whose byte is one of set, a set
// known only at run time: sixteen bytes at a time with SSE2 while it has at
// most sixteen bytes, one compare each. Made for bytes that may occur every
// few bytes, where a call per occurrence to memchr would cost more.
template <class F>
void ForEachOf(std::string_view s, std::string_view set, F&& f) {
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t kMaxVectors = 16;
  if (set.size() <= kMaxVectors) {
    __m128i want[kMaxVectors];
    for (std::size_t k = 0; k < set.size(); ++k) want[k] = _mm_set1_epi8(set[k]);
    auto lanes = [&](const char* p) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      __m128i m = _mm_setzero_si128();
      for (std::size_t k = 0; k < set.size(); ++k) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, want[k]));
      return static_cast<unsigned>(_mm_movemask_epi8(m));
    };
    auto each = [&](std::size_t at, unsigned bits) {
      for (; bits != 0; bits &= bits - 1) f(at + static_cast<std::size_t>(std::countr_zero(bits)));
    };
    for (; i + 16 <= s.size(); i += 16) each(i, lanes(s.data() + i));
    // The last few bytes, copied out so that the load stays inside memory of
    // our own; lanes past the text are left out.
    if (const std::size_t rest = s.size() - i; rest > 0) {
      char tail[16] = {};
      std::memcpy(tail, s.data() + i, rest);
      each(i, lanes(tail) & ((1u << rest) - 1));
    }
    return;
  }
#endif
  for (; i < s.size(); ++i) {
    if (set.find(s[i]) != std::string_view::npos) f(i);
  }
}

// Classes used in more than one place.
inline constexpr Class kNonAscii{.NonAscii = true};
// Not printable ASCII: a C0 control, DEL, or any byte of 0x80 and above.
inline constexpr Class kNotPrintable{.Any = {0x7F}, .Count = 1, .Below = 0x20, .NonAscii = true};

}  // namespace velmar::platform::bytes
