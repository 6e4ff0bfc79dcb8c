// Raw JSON fragments: the validity check and the two re-writers (compact
// with HTML escaping, re-indented byte for byte), each in one linear pass;
// strings come out as valid UTF-8.
#include <string>

#include "platform/json.h"

namespace velmar::platform::json {

namespace detail {

namespace {

// Checks raw JSON text and, in the same pass, rewrites it or records where its parts lie. Scan
// drives everything: it hands tokens to a sink, and the three sinks here re-lay the text, collect
// the elements of a top-level array, or collect the members of a top-level object. Each sink
// follows the nesting with a depth counter of its own. Because tokens arrive before the text is
// known to be valid, the functions below discard or cut back collected results when Scan fails.
class Reformatter : public TokenSink {
 public:
  Reformatter(const Layout& layout, std::string* out) : l_(layout), out_(*out) {}

  void On(Token t, size_t /*offset*/, std::string_view bytes) override {
    // Tested before the token is added, so what remains after the last token stays in out_ for the
    // caller to write.
    if (l_.spill != nullptr && out_.size() >= kSpillAt) {
      l_.spill->Write(out_);
      out_.clear();
    }
    if (!l_.indent) {
      text(t, bytes);
      return;
    }
    switch (t) {
      case Token::BeginArray:
      case Token::BeginObject:
        // Must run before depth_ goes up: a container that is the first element of another starts
        // on a line at its parent's level.
        startValue();
        out_.append(bytes);
        opened_ = true;
        ++depth_;
        break;
      case Token::EndArray:
      case Token::EndObject:
        // Lowered first, so that the closing bracket is indented like the line that opened the
        // container.
        --depth_;
        // Still set only if nothing came since the opening bracket. For [1,[]] with a unit of two
        // blanks, the inner pair stays [] on its line, and the outer bracket, finding the flag
        // cleared, gets a line of its own.
        if (opened_) {
          opened_ = false;  // empty container stays [] or {}
        } else {
          newline();
        }
        out_.append(bytes);
        break;
      case Token::Comma:
        out_ += ',';
        newline();
        break;
      case Token::Colon:
        out_.append(": ");
        break;
      default:
        // Does something only for the first item of a container; after a comma the line was
        // already begun, and before a member's value its key has cleared the flag.
        startValue();
        text(t, bytes);
    }
  }

 private:
  void text(Token t, std::string_view bytes) {
    if (t == Token::String || t == Token::Key) {
      out_.push_back('"');
      // Existing escapes pass through as spelled; the body is never decoded.
      appendStringBody(bytes.substr(1, bytes.size() - 2), l_.html, &out_);
      out_.push_back('"');
    } else {
      out_.append(bytes);
    }
  }

  // The first element or member of a container goes on a line of its own.
  void startValue() {
    if (!opened_) return;
    opened_ = false;
    newline();
  }

  void newline() {
    out_ += '\n';
    out_.append(l_.prefix);
    // One append per line: units_ holds the unit repeated for the deepest
    // level met so far.
    while (units_.size() < depth_ * l_.unit.size()) units_.append(l_.unit);
    // At depth 3 with a unit of two blanks this takes the first 6 bytes of units_, which never
    // shrinks, so returning to a lower level costs no rebuilding.
    out_.append(units_, 0, depth_ * l_.unit.size());
  }

  // Held by reference, so the layout and the strings it views must outlive the scan.
  const Layout& l_;
  std::string& out_;
  size_t depth_ = 0;
  bool opened_ = false;
  std::string units_;
};

}  // namespace

Result<void> Reformat(std::string_view text, const Layout& layout, std::string* out) {
  // With a spill the buffer is emptied as it fills, so room for the whole text would be wasted.
  // Otherwise indenting reserves half as much again, an estimate only: 1000 bytes of text reserve
  // 1500.
  if (layout.spill == nullptr) {
    out->reserve(out->size() + text.size() + (layout.indent ? text.size() / 2 : 0));
  }
  Reformatter r(layout, out);
  return Scan(text, &r);
}

}  // namespace detail

bool Valid(std::string_view text, int maxDepth) {
  return detail::Scan(text, nullptr, maxDepth).has_value();
}

namespace {

// Collects the values one level inside a top-level array and hands each to
// the visitor with, for an object, its members.
class ArrayLayout : public detail::TokenSink {
 public:
  ArrayLayout(std::string_view text, std::vector<std::string_view>* out,
              const ElementVisitor& visit)
      : t_(text), out_(out), visit_(visit) {}

  // In [{"a":1},2] the object opens at offset 1 with depth 1 and closes at offset 7, so the
  // element is 7 bytes from offset 1. Its member is taken at depth 2, and the plain 2 is an
  // element by itself. Tokens deeper than that only move the counter.
  void On(detail::Token t, size_t offset, std::string_view bytes) override {
    using detail::Token;
    switch (t) {
      case Token::BeginArray:
      case Token::BeginObject:
        if (depth_ == 0) array_ = t == Token::BeginArray;
        if (depth_ == 1) {
          itemStart_ = offset;
          members_.clear();
          // Without this, an array element would inherit the last key of an object before it, and
          // its items would pass for members.
          key_ = {};
        }
        if (depth_ == 2) valueStart_ = offset;
        ++depth_;
        break;
      case Token::EndArray:
      case Token::EndObject:
        --depth_;
        if (depth_ == 1) item(t_.substr(itemStart_, offset + 1 - itemStart_));
        if (depth_ == 2) member(t_.substr(valueStart_, offset + 1 - valueStart_));
        break;
      case Token::Key:
        if (depth_ == 2) key_ = bytes;
        break;
      case Token::String:
      case Token::Number:
      case Token::Literal:
        if (depth_ == 1) {
          // A scalar has no members; those of an object before it would otherwise reach the
          // visitor.
          members_.clear();
          item(bytes);
        }
        if (depth_ == 2) member(bytes);
        break;
      default:
        break;
    }
  }

 private:
  void item(std::string_view text) {
    // At depth 1 the values of a top-level object arrive here too and are dropped.
    if (!array_) return;
    out_->push_back(text);
    // Called while the scan is still running, so visits may already have happened when a later
    // fault makes the text invalid.
    if (visit_) visit_(text, members_);
  }
  // Inside an element at depth 2 there are members only when it is an object.
  void member(std::string_view value) {
    // Even the key "" holds its two quotes, so an empty key_ can only mean that no key was met.
    if (visit_ && !key_.empty()) members_.push_back({key_, value});
  }

  std::string_view t_;
  std::vector<std::string_view>* out_;
  const ElementVisitor& visit_;
  std::vector<RawMember> members_;  // of the element being read
  size_t depth_ = 0;                // containers open before the token
  bool array_ = false;
  size_t itemStart_ = 0;
  size_t valueStart_ = 0;
  std::string_view key_;  // raw, with its quotes; empty inside an array element
};

}  // namespace

namespace {

// Collects the members of a top-level object.
class ObjectLayout : public detail::TokenSink {
 public:
  ObjectLayout(std::string_view text, std::vector<RawMember>* out) : t_(text), out_(out) {}

  // Takes the values one level inside the top container, scalars at once and containers when they
  // close. A repeated key gives one entry for each time it occurs, in document order.
  void On(detail::Token t, size_t offset, std::string_view bytes) override {
    using detail::Token;
    switch (t) {
      case Token::BeginArray:
      case Token::BeginObject:
        if (depth_ == 0) object_ = t == Token::BeginObject;
        if (depth_ == 1) valueStart_ = offset;
        ++depth_;
        break;
      case Token::EndArray:
      case Token::EndObject:
        --depth_;
        if (depth_ == 1) member(t_.substr(valueStart_, offset + 1 - valueStart_));
        break;
      case Token::Key:
        // Keys further in are ignored, since key_ is needed again when the container that is its
        // value closes.
        if (depth_ == 1) key_ = bytes;
        break;
      case Token::String:
      case Token::Number:
      case Token::Literal:
        if (depth_ == 1) member(bytes);
        break;
      default:
        break;
    }
  }

 private:
  void member(std::string_view value) {
    // The stored key and value are views into the scanned text, which must outlive them; the key
    // keeps its quotes.
    if (object_) out_->push_back({key_, value});
  }

  std::string_view t_;
  std::vector<RawMember>* out_;
  size_t depth_ = 0;  // containers open before the token
  bool object_ = false;
  size_t valueStart_ = 0;
  std::string_view key_;
};

}  // namespace

Result<void> ValidateMembers(std::string_view text, std::vector<RawMember>* members) {
  const size_t before = members->size();
  ObjectLayout layout(text, members);
  if (auto r = detail::Scan(text, &layout); !r) {
    // Drops what this scan added and keeps the entries the caller already had.
    members->resize(before);
    return Error("json: " + r.error().Message());
  }
  return {};
}

bool ValidElements(std::string_view text, std::vector<std::string_view>* elements,
                   const ElementVisitor& visit, int maxDepth) {
  const size_t before = elements->size();
  ArrayLayout layout(text, elements, visit);
  // Valid text that is not an array also returns true, with no elements added.
  if (detail::Scan(text, &layout, maxDepth)) return true;
  elements->resize(before);
  return false;
}

Result<void> Validate(std::string_view text) {
  if (auto r = detail::Scan(text, nullptr); !r) return Error("json: " + r.error().Message());
  return {};
}

Result<std::string> Compact(std::string_view text) {
  std::string out;
  detail::Layout layout;
  layout.html = true;
  if (auto r = detail::Reformat(text, layout, &out); !r)
    return Error("json: " + r.error().Message());
  return out;
}

Result<std::string> Indent(std::string_view text, std::string_view prefix,
                           std::string_view indent) {
  std::string out;
  detail::Layout layout;
  layout.indent = true;
  // The prefix follows each line break and is not put before the first line.
  layout.prefix = prefix;
  layout.unit = indent;
  if (auto r = detail::Reformat(text, layout, &out); !r)
    return Error("json: " + r.error().Message());
  return out;
}

// On success the tail of the text is still in *out for the caller to write. On an error, pieces
// may already have gone to w.
Result<void> IndentTo(std::string_view text, std::string_view prefix, std::string_view indent,
                      std::string* out, Writer& w) {
  detail::Layout layout;
  layout.indent = true;
  layout.prefix = prefix;
  layout.unit = indent;
  layout.spill = &w;
  if (auto r = detail::Reformat(text, layout, out); !r)
    return Error("json: " + r.error().Message());
  return {};
}

}  // namespace velmar::platform::json
