// HTTP dates (RFC 9110, section 5.6.7) as Unix time.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmar::platform {

// The Unix time (seconds) an HTTP date names: the IMF-fixdate form
// ("Sun, 06 Nov 1994 08:49:37 GMT"), the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT", a two-digit year before 70 read as
// 20xx) or the asctime form ("Sun Nov  6 08:49:37 1994"), all in GMT.
// nullopt for text of none of these forms or with a field out of range.
std::optional<int64_t> ParseHTTPDate(std::string_view s);

}  // namespace velmar::platform
