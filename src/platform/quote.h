// Quoting of a string for messages: double quotes with backslash escapes.
// Also the UTF-8 decoding step that the quoting and the text cleaners share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmar::platform {

// "…" with \" and \\ escaped, \a \b \f \n \r \t \v for those controls, \xNN for
// other control bytes, DEL and invalid UTF-8 bytes, \u00NN for C1 controls and
// \u2028 \u2029; printable non-ASCII stays UTF-8.
std::string Quote(std::string_view s);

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
