// JSON writing: values built in code and their encoding under the output
// rules (sorted keys, HTML characters escaped, non-ASCII as UTF-8).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/writer.h"

namespace velmar::platform::json {

class Value {
 public:
  enum class Kind { Null, Bool, Int, String, Raw, Array, Object, Record };

  Value() = default;                                                 // null
  Value(bool b) : kind_(Kind::Bool), bool_(b) {}                     // NOLINT
  Value(int i) : kind_(Kind::Int), int_(i) {}                        // NOLINT
  Value(int64_t i) : kind_(Kind::Int), int_(i) {}                    // NOLINT
  Value(std::string s) : kind_(Kind::String), str_(std::move(s)) {}  // NOLINT
  Value(const char* s) : kind_(Kind::String), str_(s) {}             // NOLINT

  static Value Null() { return Value(); }
  // JSON text held as bytes, written after a validity check; empty bytes are
  // written as null.
  static Value Raw(std::string bytes);
  // The same for bytes held elsewhere, which must outlive the value.
  static Value RawView(std::string_view bytes);
  static Value Array(std::vector<Value> items);
  // A string-keyed object: written with keys in ascending byte order.
  static Value Object(std::map<std::string, Value> members);
  // A record: written with its fields in the order given.
  static Value Record(std::vector<std::pair<std::string, Value>> fields);

  Kind kind() const { return kind_; }
  bool AsBool() const { return bool_; }
  int64_t AsInt() const { return int_; }
  const std::string& AsString() const { return str_; }                                   // String
  std::string_view RawBytes() const { return view_ ? std::string_view(*view_) : str_; }  // Raw
  const std::vector<Value>& Items() const { return items_; }
  const std::map<std::string, Value>& Members() const { return members_; }
  const std::vector<std::pair<std::string, Value>>& Fields() const { return fields_; }

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  std::string str_;
  std::optional<std::string_view> view_;  // Raw bytes held elsewhere
  std::vector<Value> items_;
  std::map<std::string, Value> members_;
  std::vector<std::pair<std::string, Value>> fields_;
};

// Compact encoding. Strings: " \ and control characters escaped as JSON
// requires, < > & as \u003c \u003e \u0026, U+2028/U+2029 as \u2028/\u2029,
// invalid UTF-8 as \ufffd, other non-ASCII as raw UTF-8. Raw fragments are
// checked, compacted and HTML-escaped, with each byte of their strings that
// is not valid UTF-8 written as \ufffd. Fails only on an invalid raw fragment.
Result<std::string> Encode(const Value& v);
// The same with two blanks per level, one member or element per line, and
// "key": value with one blank after the colon; empty containers stay [] / {}.
Result<std::string> EncodeIndent(const Value& v);
// EncodeIndent followed by end, written to w in pieces of about 64 KB as it
// is made, so that a large raw fragment is never held twice. Every raw
// fragment is checked first: on an error nothing has been written.
Result<void> EncodeIndentTo(const Value& v, std::string_view end, Writer& w);
// One string as a JSON string literal with the escaping above.
std::string Quote(std::string_view s);

}  // namespace velmar::platform::json
