// Object decoding: members to declared fields by name (exact, else ignoring
// ASCII letter case), with type errors kept until every field is filled.
#include <charconv>
#include <string>
#include <vector>

#include "platform/json.h"

namespace velmar::platform::json {

namespace {

// Fills a caller's variables from the members of a parsed object. An ObjectDecoder is made over a
// node, one call per field follows, and Finish reports the outcome; each field call asks Find for
// the matching members, converts them and passes a mismatch to Fail. The order of the field calls
// matters, because Find remembers the names already asked for when it matches without regard to
// case. A mismatch does not stop the decoding, so the other fields are still filled.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A to Z are folded; bytes of non-ASCII letters have to be equal.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view kindName(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return "boolean";
    case Node::Kind::Number:
      return "number";
    case Node::Kind::String:
      return "string";
    case Node::Kind::Array:
      return "array";
    case Node::Kind::Object:
      return "object";
  }
  return "value";
}

// An integer literal (no fraction or exponent) within int64.
bool toInt(const Node& n, int64_t* v) {
  if (n.kind != Node::Kind::Number) return false;
  const std::string& s = n.text;
  // Refused before *v is touched: 1.0 and 1e3 are not taken as integers, though their values are
  // whole.
  if (s.find_first_of(".eE") != std::string::npos) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  // A number beyond int64, such as 9223372036854775808, sets ec, and the end pointer shows that
  // the whole text was used.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

ObjectDecoder::ObjectDecoder(const Node& node) : node_(node) {
  // Null is accepted like an object, with no error.
  if (node.kind != Node::Kind::Null && node.kind != Node::Kind::Object) {
    err_ = "json: cannot decode " + std::string(kindName(node)) + " into an object";
  }
}

// Returns all matching members in document order, each with its index, so with a repeated key the
// later value overwrites the earlier one in the caller's variable.
std::vector<std::pair<size_t, const Node*>> ObjectDecoder::Find(std::string_view name) {
  std::vector<std::pair<size_t, const Node*>> found;
  // A member whose key differs from name only in letter case went to an
  // earlier field of that spelling, or belongs to a field named exactly so.
  bool foldTaken = false;
  // With id declared before ID, a member Id goes to id only; the call for ID then takes nothing
  // but exact matches.
  for (const std::string& d : declared_) foldTaken = foldTaken || equalFold(d, name);
  for (size_t i = 0; i < node_.members.size(); ++i) {
    const auto& [key, value] = node_.members[i];
    bool match = key == name;
    if (!match && !foldTaken && equalFold(key, name)) {
      match = true;
      for (const std::string& d : declared_) match = match && d != key;
    }
    if (match) found.emplace_back(i, &value);
  }
  // Added only after the search, or name would match itself above and switch off the
  // case-insensitive match.
  declared_.emplace_back(name);
  return found;
}

void ObjectDecoder::Fail(size_t at, std::string_view name, const Node& got, std::string_view want) {
  // Keeps the mismatch that comes first in the document, whatever the order of the field calls:
  // one at member 3 gives way to one at member 1, and a later one at member 2 is dropped.
  if (!err_.empty() && errAt_ <= at) return;
  err_ = "json: cannot decode " + std::string(kindName(got)) + " into field \"" +
         std::string(name) + "\" of type " + std::string(want);
  errAt_ = at;
}

ObjectDecoder& ObjectDecoder::String(std::string_view name, std::string* dst) {
  for (const auto& [at, n] : Find(name)) {
    // Null leaves *dst as it was, as do an absent member and one of the wrong type, so a default
    // set by the caller survives.
    if (n->kind == Node::Kind::Null) continue;
    if (n->kind == Node::Kind::String) {
      *dst = n->text;
    } else {
      Fail(at, name, *n, "string");
    }
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::Int(std::string_view name, int64_t* dst) {
  for (const auto& [at, n] : Find(name)) {
    int64_t v = 0;
    if (n->kind == Node::Kind::Null) continue;
    if (toInt(*n, &v)) {
      *dst = v;
    } else {
      Fail(at, name, *n, "integer");
    }
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::Bool(std::string_view name, bool* dst) {
  for (const auto& [at, n] : Find(name)) {
    if (n->kind == Node::Kind::Null) continue;
    if (n->kind == Node::Kind::Bool) {
      *dst = n->boolean;
    } else {
      Fail(at, name, *n, "boolean");
    }
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::Raw(std::string_view name, std::string* dst) {
  // The kind is not looked at, so null is copied as text too and nothing here can fail.
  for (const auto& [at, n] : Find(name)) *dst = std::string(n->raw);
  return *this;
}

ObjectDecoder& ObjectDecoder::StringList(std::string_view name, std::vector<std::string>* dst) {
  for (const auto& [at, n] : Find(name)) {
    if (n->kind == Node::Kind::Null) continue;
    // Built aside and moved over only when every item fits, so a bad list leaves *dst whole.
    std::vector<std::string> list;
    // bad is the node to name in the error: the value itself when it is no array, else the first
    // item that does not fit. For ["a", 1] the message speaks of a number.
    const Node* bad = n->kind == Node::Kind::Array ? nullptr : n;
    for (size_t i = 0; bad == nullptr && i < n->items.size(); ++i) {
      const Node& item = n->items[i];
      if (item.kind == Node::Kind::String) {
        list.push_back(item.text);
      } else if (item.kind == Node::Kind::Null) {
        list.emplace_back();
      } else {
        bad = &item;
      }
    }
    if (bad != nullptr) {
      Fail(at, name, *bad, "list of strings");
    } else {
      *dst = std::move(list);
    }
  }
  return *this;
}

ObjectDecoder& ObjectDecoder::IntList(std::string_view name, std::vector<int64_t>* dst) {
  for (const auto& [at, n] : Find(name)) {
    if (n->kind == Node::Kind::Null) continue;
    std::vector<int64_t> list;
    const Node* bad = n->kind == Node::Kind::Array ? nullptr : n;
    for (size_t i = 0; bad == nullptr && i < n->items.size(); ++i) {
      const Node& item = n->items[i];
      int64_t v = 0;
      // toInt is not called for null, so v is still 0 and a null item becomes 0.
      if (item.kind == Node::Kind::Null || toInt(item, &v)) {
        list.push_back(v);
      } else {
        bad = &item;
      }
    }
    if (bad != nullptr) {
      Fail(at, name, *bad, "list of integers");
    } else {
      *dst = std::move(list);
    }
  }
  return *this;
}

// Variables already filled keep their values when this returns an error.
Result<void> ObjectDecoder::Finish() const {
  if (err_.empty()) return {};
  return Error(err_);
}

}  // namespace velmar::platform::json
