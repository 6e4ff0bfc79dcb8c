// Small string helpers the standard library lacks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmar::platform {

// s without the white space at both ends; invalid UTF-8 is never white space.
std::string_view TrimSpaceView(std::string_view s);
// The same as a string of its own.
std::string TrimSpace(std::string_view s);

// Splits at every occurrence of sep (non-empty); n occurrences give n+1 parts.
std::vector<std::string> Split(std::string_view s, std::string_view sep);

// s with ASCII letters folded to lower / upper case; other bytes unchanged.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);

// Replaces every occurrence of from (non-empty) with to.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// A size in bytes as the messages show it: "256 MiB" when it is a whole,
// non-zero number of mebibytes, else "10 字节".
std::string SizeText(size_t bytes);

}  // namespace velmar::platform
