// JSON: values to write, raw fragments, a reader that decodes objects into
// records field by field, and the exact output rules the agent contract needs
// (sorted keys, HTML characters escaped, non-ASCII as UTF-8).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/writer.h"

namespace velmar::platform::json {

// Deepest nesting of arrays and objects that the reader and the raw-fragment
// operations accept; deeper input is an error, never a crash.
inline constexpr int kMaxDepth = 10000;

// ---------------------------------------------------------------- writing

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
// One string as a JSON string literal with the escaping above.
std::string Quote(std::string_view s);

// ---------------------------------------------------------- raw fragments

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

// ---------------------------------------------------------------- reading

struct Node {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string_view raw;  // the value's exact bytes inside the parsed text
  bool boolean = false;
  std::string text;         // String: decoded, invalid UTF-8 as U+FFFD; Number: the literal
  std::vector<Node> items;  // Array
  std::vector<std::pair<std::string, Node>> members;  // Object, in document order

  // Declared here and defined out of line because the members' types need
  // Node complete. The destructor takes deep trees apart without recursion;
  // a copy recurses once per level.
  Node();
  ~Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
};

// A parsed text. The nodes point into the Document's own copy of the text,
// so a Document may outlive the input it was parsed from.
class Document {
 public:
  // The whole text must be exactly one JSON value (white space around it is
  // allowed). Errors name what was wrong and where.
  static Result<Document> Parse(std::string_view text);
  const Node& Root() const { return *root_; }

 private:
  std::shared_ptr<const std::string> text_;
  std::shared_ptr<const Node> root_;
};

// Decodes one object node into fields. Each member, in document order, goes
// to the field whose name matches exactly, else the one that matches
// regardless of ASCII letter case; later members overwrite earlier ones.
// Unknown members are ignored; null or absent leaves a field untouched. A
// member of the wrong type leaves its field untouched and is reported by
// Finish, after all other fields were filled. A null node decodes to nothing
// without error; any other non-object node is a type error. Fields are
// filled as they are declared: a member that matches an earlier field only
// regardless of case goes to it even when a later field has its exact name.
//
// A null destination only checks the member's type: nothing is decoded, and
// a wrong type is reported as for any other field.
class ObjectDecoder {
 public:
  explicit ObjectDecoder(const Node& node);
  // The same over text holding one value that Valid accepts; the members
  // are read as views into it, without building nodes.
  explicit ObjectDecoder(std::string_view text);
  // The same over the members that ValidElements handed its visitor for an
  // element, or that ValidateMembers found, without reading the text again.
  ObjectDecoder(std::string_view text, const std::vector<RawMember>& members);
  ObjectDecoder& String(std::string_view name, std::string* dst);
  ObjectDecoder& Int(std::string_view name, int64_t* dst);  // integer literal within int64
  ObjectDecoder& Bool(std::string_view name, bool* dst);
  // Exact bytes of the member's value, whatever its type; JSON null gives "null".
  ObjectDecoder& Raw(std::string_view name, std::string* dst);
  // The same as a view into the decoded text.
  ObjectDecoder& RawView(std::string_view name, std::string_view* dst);
  // Lists take an array whose elements all have the element type (a null
  // element gives "" or 0); any other element leaves the list untouched.
  ObjectDecoder& StringList(std::string_view name, std::vector<std::string>* dst);
  ObjectDecoder& IntList(std::string_view name, std::vector<int64_t>* dst);
  // The type error of the earliest member in document order, naming the
  // member and the expected type, as in: json: cannot decode number into
  // field "token" of type string.
  Result<void> Finish() const;

 private:
  struct Member {
    std::string_view key;    // decoded
    std::string_view value;  // exact bytes
  };
  // Calls f(position, value) for each member that goes to the field name, in
  // document order; remembers name as declared.
  template <class F>
  void each(std::string_view name, F f);
  void fail(size_t at, std::string_view name, std::string_view got, std::string_view want);
  // Whether text holds an object to decode; records the error for anything
  // but an object or null.
  bool open(std::string_view text);
  // Turns the raw keys of members_ into decoded ones.
  void decodeKeys();
  std::vector<Member> members_;
  std::vector<std::string> decodedKeys_;  // keys that held escapes
  std::vector<std::string> declared_;
  std::string err_;
  size_t errAt_ = 0;
};

// ------------------------------------------------ shared by the json files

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
  bool html = false;    // escape < > & U+2028 U+2029 inside strings
  bool indent = false;  // one member or element per line
  std::string_view prefix;
  std::string_view unit;
  Writer* spill = nullptr;  // takes *out whenever it grows past kSpillAt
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
