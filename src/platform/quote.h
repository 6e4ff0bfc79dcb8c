// Quoting of a string for messages: double quotes with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace velmar::platform {

// "…" with \" and \\ escaped, \a \b \f \n \r \t \v for those controls, \xNN for
// other control bytes, DEL and invalid UTF-8 bytes, and \uNNNN (\UNNNNNNNN
// past U+FFFF) for every other code point that is not printable: C1
// controls, format characters such as U+200B..U+200F, U+202A..U+202E,
// U+2066..U+2069 and U+FEFF, separators other than the ASCII blank (U+00A0,
// U+2028, ...), private-use and unassigned code points. Printable non-ASCII
// stays UTF-8.
std::string Quote(std::string_view s);

}  // namespace velmar::platform
