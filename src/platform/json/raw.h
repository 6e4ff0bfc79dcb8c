// Raw JSON fragments: text held as the exact bytes received, checked,
// compacted, re-indented and walked without building a tree.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/writer.h"

namespace velmar::platform::json {

// Deepest nesting of arrays and objects that the reader and the raw-fragment
// operations accept; deeper input is an error, never a crash.
inline constexpr int kMaxDepth = 10000;

// True when text is exactly one JSON value, nested at most maxDepth deep,
// optionally surrounded by white space. Bytes inside strings that are not
// valid UTF-8 do not make it invalid.
bool Valid(std::string_view text, int maxDepth = kMaxDepth);
// The same with the reason: "json: " and what was wrong at which offset.
Result<void> Validate(std::string_view text);
// Drops white space outside strings and escapes < > & U+2028 U+2029 inside
// strings; everything else is copied byte for byte, except that a byte of a
// string that is not valid UTF-8 becomes \ufffd, so the output always is.
Result<std::string> Compact(std::string_view text);
// Re-indents: white space outside strings dropped, each member or element on
// its own line at prefix + depth*indent, one blank after a colon, empty
// containers kept as {} / []; strings, numbers and literals copied byte for
// byte (no escaping is added; invalid UTF-8 bytes become \ufffd as above).
// The first line carries no prefix, and no line feed is added at the end.
Result<std::string> Indent(std::string_view text, std::string_view prefix, std::string_view indent);
// Indent, appending to *out and, whenever *out has grown past about 64 KB at a
// token boundary, writing it to w and emptying it, so that a large text is
// never held twice. Check the text first (Valid): after an error part of it
// may have been written.
Result<void> IndentTo(std::string_view text, std::string_view prefix, std::string_view indent,
                      std::string* out, Writer& w);

// The elements of a JSON array, one at a time, as views into its text, which
// must be one value that Valid accepts. A text that is not an array yields
// nothing.
class ArrayElements {
 public:
  explicit ArrayElements(std::string_view text);
  // The next element's exact bytes; false after the last one.
  bool Next(std::string_view* element);

 private:
  std::string_view t_;
  size_t i_ = 0;
  bool done_ = true;
};

// One member of an object as it stands in the text: the key with its quotes
// and escapes, and the value's exact bytes.
struct RawMember {
  std::string_view Key;
  std::string_view Value;
};
// Called with an element of an array and, when it is an object, its members.
using ElementVisitor =
    std::function<void(std::string_view element, const std::vector<RawMember>& members)>;

// Valid and ArrayElements in one pass: true when text is one valid JSON value
// (as Valid), and then, when it is an array, its elements' exact bytes are
// appended to *elements. Nothing is appended when text is not valid. visit,
// when set, sees each element of a top-level array as soon as it has been
// read, before the rest of the text is checked.
bool ValidElements(std::string_view text, std::vector<std::string_view>* elements,
                   const ElementVisitor& visit = nullptr, int maxDepth = kMaxDepth);

// Validate, and when text is an object, its members appended to *members in
// document order, found in the same pass. Nothing is appended on an error.
Result<void> ValidateMembers(std::string_view text, std::vector<RawMember>* members);

// The kind of the value that text (valid JSON, white space allowed) holds.
enum class Kind { Null, Bool, Number, String, Array, Object };
Kind KindOf(std::string_view text);

}  // namespace velmar::platform::json
