// A file of text lines that several processes append to at once: each line
// goes out in one write with O_APPEND, and a rewrite of the whole file takes
// an exclusive advisory lock and renames a finished copy into place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace velmar::platform {

// The largest line AppendLine writes, newline included: below the size that
// POSIX keeps whole for writes to a pipe, and one page on every system here.
inline constexpr size_t kMaxAppendLine = 4095;

// Creates dir and any missing parents, each new folder with mode 0700.
// Fails with the folder and the system's reason.
Result<void> MakePrivateDirs(const std::string& dir);

// Appends line (which must end in "\n" and be at most kMaxAppendLine bytes)
// to path in one write, creating the file with mode 0600. Holds a shared
// lock while it writes, so that a rewrite under way waits for it, and writes
// to the file that is in place at that moment, not one renamed away.
Result<void> AppendLine(const std::string& path, std::string_view line);

// Under an exclusive lock on path: reads it (as ReadOpenFile does, failing
// for more than maxBytes or for what is no regular file), asks rewrite for
// its new content (nullopt: leave it as it is), writes that to a temporary
// file beside it with mode 0600 and renames it over path. A missing file is
// left missing.
Result<void> RewriteLocked(
    const std::string& path, size_t maxBytes,
    const std::function<std::optional<std::string>(std::string_view)>& rewrite);

}  // namespace velmar::platform
