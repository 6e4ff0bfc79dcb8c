// Quoting of a string for messages: double quotes with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace velmar::platform {

// "…" with \" and \\ escaped, \a \b \f \n \r \t \v for those controls, \xNN for
// other control bytes, DEL and invalid UTF-8 bytes, \u00NN for C1 controls and
// \u2028 \u2029; printable non-ASCII stays UTF-8.
std::string Quote(std::string_view s);

}  // namespace velmar::platform
