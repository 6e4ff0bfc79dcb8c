// UTF-8 decoding, one code point at a time, shared by the text cleaners,
// the quoting and the URL checks.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmar::platform {

// One code point decoded from the start of a UTF-8 text.
struct Rune {
  char32_t CodePoint = 0;
  std::size_t Length = 0;  // bytes taken from the text
  bool Valid = false;
};

// Decodes the sequence at the start of s, which must not be empty. A byte that
// does not begin a valid sequence (a stray continuation byte, a truncated or
// over-long form, an encoded surrogate, a value above U+10FFFF) gives
// U+FFFD with Length 1 and Valid false.
Rune DecodeRune(std::string_view s);

}  // namespace velmar::platform
