// Object decoding: members to declared fields by name (exact, else ignoring
// ASCII letter case), with type errors kept until every field is filled.
#include <charconv>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/scan.h"

namespace velmar::platform::json {

namespace {

// Hands the members of one JSON object to fields that the caller declares one call at a time. The
// constructors collect keys and raw value bytes; each field method then goes through each(), which
// picks members by name and passes their values to a lambda that checks the type and stores the
// result. Type errors do not stop the chain: fail() keeps one for Finish(). The order of
// declarations matters, because each() consults the names declared so far. Keys and values are
// views, so the decoded text or node must outlive the decoder.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty key gives '\0', so it can still match an empty field name.
char firstFolded(std::string_view s) { return s.empty() ? '\0' : lower(s[0]); }

std::string_view kindName(std::string_view value) {
  switch (KindOf(value)) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "boolean";
    case Kind::Number:
      return "number";
    case Kind::String:
      return "string";
    case Kind::Array:
      return "array";
    case Kind::Object:
      return "object";
  }
  return "value";
}

// An integer literal (no fraction or exponent) within int64.
bool toInt(std::string_view s, int64_t* v) {
  // Refuses 1.0 and 1e3 too, although their values are whole.
  if (KindOf(s) != Kind::Number || s.find_first_of(".eE") != std::string_view::npos) return false;
  // from_chars reports a literal beyond int64 as an error, so 9223372036854775808 is refused, not
  // wrapped.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

ObjectDecoder::ObjectDecoder(const Node& node) {
  declared_.reserve(16);
  if (node.Kind == Kind::Object) {
    members_.reserve(node.Members.size());
    // Keys of a node are already decoded and unquoted, so decodeKeys() must not run on them.
    for (const auto& [key, value] : node.Members)
      members_.push_back({key, value.Raw, firstFolded(key)});
  } else if (node.Kind != Kind::Null) {
    err_ = "json: cannot decode " + std::string(kindName(node.Raw)) + " into an object";
  }
}

bool ObjectDecoder::open(std::string_view text) {
  declared_.reserve(16);
  const Kind kind = KindOf(text);
  // Null leaves both members_ and err_ empty: no field is touched and Finish() succeeds.
  if (kind == Kind::Null) return false;
  if (kind != Kind::Object) {
    err_ = "json: cannot decode " + std::string(kindName(text)) + " into an object";
    return false;
  }
  return true;
}

ObjectDecoder::ObjectDecoder(std::string_view text) {
  if (!open(text)) return;
  members_.reserve(16);
  // The inner call finds '{', and the outer one the first key or '}'. For {"a": 1} the key spans 1
  // to 4 and the value 6 to 7; the loop then ends at '}'.
  size_t i = detail::skipSpace(text, detail::skipSpace(text, 0) + 1);
  while (i < text.size() && text[i] == '"') {
    const size_t keyEnd = detail::skipString(text, i);
    const std::string_view key = text.substr(i, keyEnd - i);
    i = detail::skipSpace(text, detail::skipSpace(text, keyEnd) + 1);  // past ':'
    const size_t valueEnd = detail::skipValue(text, i);
    members_.push_back({key, text.substr(i, valueEnd - i)});
    i = detail::skipSpace(text, valueEnd);
    if (i < text.size() && text[i] == ',') i = detail::skipSpace(text, i + 1);
  }
  decodeKeys();
}

ObjectDecoder::ObjectDecoder(std::string_view text, const std::vector<RawMember>& members) {
  if (!open(text)) return;
  members_.reserve(members.size());
  // These keys still carry quotes and escapes until decodeKeys() has run.
  for (const RawMember& m : members) members_.push_back({m.Key, m.Value});
  decodeKeys();
}

void ObjectDecoder::decodeKeys() {
  // Keys with escapes are decoded into decodedKeys_, whose strings must not
  // move while members_ points at them.
  size_t escaped = 0;
  // Counts exactly the keys decoded below, so the reserve rules out a reallocation.
  for (const Member& m : members_) escaped += m.Key.find('\\') != std::string_view::npos;
  decodedKeys_.reserve(escaped);
  for (Member& m : members_) {
    if (escaped > 0 && m.Key.find('\\') != std::string_view::npos) {
      decodedKeys_.emplace_back();
      detail::decodeString(m.Key, &decodedKeys_.back());
      m.Key = decodedKeys_.back();
    } else {
      // Without escapes the key stays a view into the text, less its quotes: "id" with quotes is 4
      // bytes, of which 2 remain.
      m.Key = m.Key.substr(1, m.Key.size() - 2);
    }
    // Taken after decoding, since an escaped first letter is unknown before.
    m.First = firstFolded(m.Key);
  }
}

template <class F>
void ObjectDecoder::each(std::string_view name, F f) {
  // A member whose key differs from name only in letter case went to an
  // earlier field of that spelling, or belongs to a field named exactly so.
  bool foldTaken = false;
  // Once "id" is declared, a later "ID" takes only members spelled exactly "ID".
  for (const std::string& d : declared_) foldTaken = foldTaken || equalFold(d, name);
  const char first = firstFolded(name);
  for (size_t i = 0; i < members_.size(); ++i) {
    const Member& m = members_[i];
    // A key of another length or first letter matches neither exactly nor
    // regardless of case.
    if (m.Key.size() != name.size() || m.First != first) continue;
    bool match = m.Key == name;
    if (!match && !foldTaken && equalFold(m.Key, name)) {
      match = true;
      for (const std::string& d : declared_) match = match && d != m.Key;
    }
    // Runs for duplicates as well, in document order, so the last usable value wins.
    if (match) f(i, m.Value);
  }
  // Added only after the search; otherwise name would match itself and rule out every match by
  // letter case.
  declared_.emplace_back(name);
}

void ObjectDecoder::fail(size_t at, std::string_view name, std::string_view got,
                         std::string_view want) {
  // Fields may be declared in any order, so the lowest member position wins: an error at 3 gives
  // way to one at 1, and a later one at 2 is dropped.
  if (!err_.empty() && errAt_ <= at) return;
  err_ = "json: cannot decode " + std::string(kindName(got)) + " into field \"" +
         std::string(name) + "\" of type " + std::string(want);
  errAt_ = at;
}

ObjectDecoder& ObjectDecoder::String(std::string_view name, std::string* dst) {
  each(name, [&](size_t at, std::string_view v) {
    const Kind k = KindOf(v);
    if (k == Kind::String) {
      if (dst != nullptr) detail::decodeString(v, dst);
    } else if (k != Kind::Null) {
      fail(at, name, v, "string");
    }
  });
  return *this;
}

ObjectDecoder& ObjectDecoder::Int(std::string_view name, int64_t* dst) {
  each(name, [&](size_t at, std::string_view v) {
    int64_t n = 0;
    // Tested before toInt, which would refuse null as a wrong type.
    if (KindOf(v) == Kind::Null) return;
    if (toInt(v, &n)) {
      if (dst != nullptr) *dst = n;
    } else {
      fail(at, name, v, "integer");
    }
  });
  return *this;
}

ObjectDecoder& ObjectDecoder::Bool(std::string_view name, bool* dst) {
  each(name, [&](size_t at, std::string_view v) {
    const Kind k = KindOf(v);
    if (k == Kind::Bool) {
      // The value is known to be true or false here, so its first byte decides.
      if (dst != nullptr) *dst = v[0] == 't';
    } else if (k != Kind::Null) {
      fail(at, name, v, "boolean");
    }
  });
  return *this;
}

ObjectDecoder& ObjectDecoder::Raw(std::string_view name, std::string* dst) {
  // There is no check of the kind, so null is stored as its four letters instead of being skipped.
  each(name, [&](size_t, std::string_view v) {
    if (dst != nullptr) dst->assign(v);
  });
  return *this;
}

ObjectDecoder& ObjectDecoder::RawView(std::string_view name, std::string_view* dst) {
  each(name, [&](size_t, std::string_view v) {
    if (dst != nullptr) *dst = v;
  });
  return *this;
}

ObjectDecoder& ObjectDecoder::StringList(std::string_view name, std::vector<std::string>* dst) {
  each(name, [&](size_t at, std::string_view v) {
    const Kind k = KindOf(v);
    if (k == Kind::Null) return;
    if (k != Kind::Array) return fail(at, name, v, "list of strings");
    // Filled apart from *dst, so a bad element halfway through leaves the caller's list as it was.
    std::vector<std::string> list;
    ArrayElements items(v);
    for (std::string_view item; items.Next(&item);) {
      const Kind ik = KindOf(item);
      // Passes the element, not the array: for ["a", 3] the error says number.
      if (ik != Kind::String && ik != Kind::Null) return fail(at, name, item, "list of strings");
      // Without a destination the remaining elements are still checked.
      if (dst == nullptr) continue;
      list.emplace_back();
      if (ik == Kind::String) detail::decodeString(item, &list.back());
    }
    if (dst != nullptr) *dst = std::move(list);
  });
  return *this;
}

ObjectDecoder& ObjectDecoder::IntList(std::string_view name, std::vector<int64_t>* dst) {
  each(name, [&](size_t at, std::string_view v) {
    const Kind k = KindOf(v);
    if (k == Kind::Null) return;
    if (k != Kind::Array) return fail(at, name, v, "list of integers");
    std::vector<int64_t> list;
    ArrayElements items(v);
    for (std::string_view item; items.Next(&item);) {
      // Starts at 0 for each element, which is what a null element adds.
      int64_t n = 0;
      if (KindOf(item) != Kind::Null && !toInt(item, &n)) {
        return fail(at, name, item, "list of integers");
      }
      if (dst != nullptr) list.push_back(n);
    }
    // Replaces the whole list, so a repeated member does not append to the earlier one.
    if (dst != nullptr) *dst = std::move(list);
  });
  return *this;
}

Result<void> ObjectDecoder::Finish() const {
  if (err_.empty()) return {};
  return Error(err_);
}

}  // namespace velmar::platform::json
