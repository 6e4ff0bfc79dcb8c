// Cleaning of outside text before it is shown or put into an instruction.
#pragma once

#include <string>
#include <string_view>

namespace velmar::outcome {

// One line: tab, LF and CR become blanks, other C0 controls and DEL are
// dropped, invalid UTF-8 bytes become U+FFFD one byte at a time; more than
// 512 code points are cut to 512 followed by "…".
std::string SanitizeDetail(std::string_view text);
// The same cleaning, keeping line feeds, dropping CR, with no length limit.
std::string SanitizeMultiline(std::string_view text);
// SanitizeMultiline for text that is well-formed UTF-8, as a decoded JSON
// string always is: the same result, without checking the UTF-8 again, so
// non-ASCII text is copied in whole runs.
std::string SanitizeMultilineWellFormed(std::string_view text);

}  // namespace velmar::outcome
