// JSON reading: a parsed tree of nodes, and a decoder that fills records
// from an object field by field.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/json/raw.h"

namespace velmar::platform::json {

struct Node {
  json::Kind Kind = json::Kind::Null;
  std::string_view Raw;  // the value's exact bytes inside the parsed text
  bool Boolean = false;
  std::string Text;         // String: decoded, invalid UTF-8 as U+FFFD; Number: the literal
  std::vector<Node> Items;  // Array
  std::vector<std::pair<std::string, Node>> Members;  // Object, in document order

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
    std::string_view Key;    // decoded
    std::string_view Value;  // exact bytes
    char First = 0;          // the key's first byte, ASCII letters in lower case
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

}  // namespace velmar::platform::json
