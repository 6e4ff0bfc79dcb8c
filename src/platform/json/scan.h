// The scanner and the helpers that the JSON library's own files share; not
// part of its interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json/raw.h"
#include "platform/writer.h"

namespace velmar::platform::json {

namespace detail {

// The tokens of JSON text in the order the scanner meets them.
enum class Token {
  BeginArray,
  EndArray,
  BeginObject,
  EndObject,
  Comma,
  Colon,
  Key,
  String,
  Number,
  Literal,
};

class TokenSink {
 public:
  virtual ~TokenSink() = default;
  // bytes is the token's exact text; strings and keys keep their quotes.
  virtual void On(Token t, size_t offset, std::string_view bytes) = 0;
};

// Checks that text is exactly one JSON value with optional white space
// around it, nested at most maxDepth deep, handing each token to sink (when
// not null) as it is met. Uses a stack of its own, no recursion. The error
// says what was wrong at which byte offset, without a "json: " prefix; the
// sink may have seen tokens before the fault.
Result<void> Scan(std::string_view text, TokenSink* sink, int maxDepth = kMaxDepth);

struct Layout {
  bool Html = false;    // escape < > & U+2028 U+2029 inside strings
  bool Indent = false;  // one member or element per line
  std::string_view Prefix;
  std::string_view Unit;
  Writer* Spill = nullptr;  // takes *out whenever it grows past kSpillAt
};
inline constexpr size_t kSpillAt = size_t{64} * 1024;
// Appends text to *out re-written with layout (see Compact and Indent).
// Errors as Scan; *out may then hold part of the text.
Result<void> Reformat(std::string_view text, const Layout& layout, std::string* out);

// Over text known to be valid JSON: the index of the first non-blank byte
// at or after i; the index just past the value, string or key starting at i.
size_t skipSpace(std::string_view t, size_t i);
size_t skipValue(std::string_view t, size_t i);
size_t skipString(std::string_view t, size_t i);

// Replaces *out with the decoded text of a valid string token (quotes
// included): escapes resolved, lone surrogate escapes and bytes that are not
// valid UTF-8 as U+FFFD.
void decodeString(std::string_view token, std::string* out);
// Appends the body of a valid string token (no quotes) with bytes that are
// not valid UTF-8 as \ufffd and, when html, < > & U+2028 U+2029 escaped.
void appendStringBody(std::string_view body, bool html, std::string* out);
// Appends what starts at s[i], a byte of 0x80 or above: the run of
// well-formed characters from there, with U+2028 and U+2029 escaped when
// html, or \ufffd for one ill-formed sequence; returns the index after it.
size_t appendNonAscii(std::string_view s, size_t i, bool html, std::string* out);

}  // namespace detail

}  // namespace velmar::platform::json
