// URL references: parsing by RFC 3986 and escaping of one path segment.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace velmar::platform {

// The parts of a URL reference, each exactly as written (nothing is
// percent-decoded) except the scheme.
struct URL {
  std::string Scheme;    // folded to lower case; empty for a relative reference
  std::string UserInfo;  // without the "@"
  std::string Host;      // the authority without user information, port as written
  bool HasAuthority = false;
  std::string Path;
  std::string Query;     // without the "?"
  std::string Fragment;  // without the "#"
};

// Parses a URL reference. Fails on control characters (C0, DEL, C1) or
// invalid UTF-8 anywhere, on blanks or other characters not allowed in a host,
// on a bad percent escape in the user information or host, on a port that is
// not all digits, on a malformed IPv6 literal, and on a reference that starts
// with ":" ("missing protocol scheme"). A prefix before the first ":" that is
// not a valid scheme makes the whole text a relative reference. Blanks in the
// path, query and fragment are accepted.
Result<URL> ParseURL(std::string_view text);

// Escapes one path segment: ASCII letters, digits and - . _ ~ $ & + : = @ stay;
// every other byte becomes %XX with upper-case hex digits.
std::string PathEscape(std::string_view segment);

}  // namespace velmar::platform
