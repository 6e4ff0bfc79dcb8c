// The gate for text from outside: service bodies and messages, stream
// events, headers, and the network's and libcurl's error messages. Such text
// reaches stdout, stderr, the debug trace (service::DebugTrace) or an MCP
// result only through these functions, which make it one clean line (or
// clean lines) that cannot move the cursor, change colours or forge a line of
// velmar's own. Every secret velmar holds (secrets.h) is masked first, in
// any encoding, so that every path keeps them out at once.
#pragma once

#include <string_view>

#include "outcome/clean_text.h"

namespace velmar::outcome {

// Each function masks the secrets before it cleans, so a secret cut by the
// length limit never shows in part, and is the one way outside text becomes
// CleanText.
// One line: tab, LF and CR become blanks, other C0 controls and DEL are
// dropped, invalid UTF-8 bytes become U+FFFD one byte at a time; more than
// 512 code points are cut to 512 followed by "…".
CleanText SanitizeDetail(std::string_view text);
// The same cleaning, keeping line feeds, dropping CR, with no length limit.
CleanText SanitizeMultiline(std::string_view text);
// SanitizeMultiline for text that is well-formed UTF-8, as a decoded JSON
// string always is: the same result, without checking the UTF-8 again, so
// non-ASCII text is copied in whole runs.
CleanText SanitizeMultilineWellFormed(std::string_view text);

}  // namespace velmar::outcome
