// Raw JSON fragments: the validity check and the two re-writers (compact
// with HTML escaping, re-indented byte for byte), each in one linear pass;
// strings come out as valid UTF-8.
#include <string>

#include "platform/json/json.h"
#include "platform/json/scan.h"

namespace velmar::platform::json {

namespace detail {

namespace {

class Reformatter : public TokenSink {
 public:
  Reformatter(const Layout& layout, std::string* out) : l_(layout), out_(*out) {}

  void On(Token t, size_t /*offset*/, std::string_view bytes) override {
    if (l_.Spill != nullptr && out_.size() >= kSpillAt) {
      l_.Spill->Write(out_);
      out_.clear();
    }
    if (!l_.Indent) {
      text(t, bytes);
      return;
    }
    switch (t) {
      case Token::BeginArray:
      case Token::BeginObject:
        startValue();
        out_.append(bytes);
        opened_ = true;
        ++depth_;
        break;
      case Token::EndArray:
      case Token::EndObject:
        --depth_;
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
        startValue();
        text(t, bytes);
    }
  }

 private:
  void text(Token t, std::string_view bytes) {
    if (t == Token::String || t == Token::Key) {
      out_.push_back('"');
      appendStringBody(bytes.substr(1, bytes.size() - 2), l_.Html, &out_);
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
    out_.append(l_.Prefix);
    // One append per line: units_ holds the unit repeated for the deepest
    // level met so far.
    while (units_.size() < depth_ * l_.Unit.size()) units_.append(l_.Unit);
    out_.append(units_, 0, depth_ * l_.Unit.size());
  }

  const Layout& l_;
  std::string& out_;
  size_t depth_ = 0;
  bool opened_ = false;
  std::string units_;
};

}  // namespace

Result<void> Reformat(std::string_view text, const Layout& layout, std::string* out) {
  if (layout.Spill == nullptr) {
    out->reserve(out->size() + text.size() + (layout.Indent ? text.size() / 2 : 0));
  }
  Reformatter r(layout, out);
  return Scan(text, &r);
}

}  // namespace detail

bool Valid(std::string_view text, int maxDepth) {
  return detail::Scan(text, nullptr, maxDepth).has_value();
}

namespace {

// Records in the validity pass what lies one level inside the top-level
// value: the elements of an array (each handed to the visitor with, for an
// object element, its members), or the members of an object.
class TopLevel : public detail::TokenSink {
 public:
  TopLevel(std::string_view text, std::vector<std::string_view>* elements,
           const ElementVisitor* visit, std::vector<RawMember>* members)
      : t_(text), elements_(elements), visit_(visit), members_(members) {}

  void On(detail::Token t, size_t offset, std::string_view bytes) override {
    using detail::Token;
    switch (t) {
      case Token::BeginArray:
      case Token::BeginObject:
        if (depth_ == 0) array_ = t == Token::BeginArray;
        if (depth_ == 1) start(offset);
        if (depth_ == 2) innerStart_ = offset;
        ++depth_;
        break;
      case Token::EndArray:
      case Token::EndObject:
        --depth_;
        if (depth_ == 1) outer(t_.substr(outerStart_, offset + 1 - outerStart_));
        if (depth_ == 2) inner(t_.substr(innerStart_, offset + 1 - innerStart_));
        break;
      case Token::Key:
        if (depth_ == 1) outerKey_ = bytes;
        if (depth_ == 2) innerKey_ = bytes;
        break;
      case Token::String:
      case Token::Number:
      case Token::Literal:
        if (depth_ == 1) {
          start(offset);
          outer(bytes);
        }
        if (depth_ == 2) inner(bytes);
        break;
      default:
        break;
    }
  }

 private:
  void start(size_t offset) {
    outerStart_ = offset;
    elementMembers_.clear();
    innerKey_ = {};
  }
  // A value one level in: an element or a member of the top-level value.
  void outer(std::string_view value) {
    if (!array_) {
      if (members_ != nullptr) members_->push_back({outerKey_, value});
      return;
    }
    if (elements_ != nullptr) elements_->push_back(value);
    if (visit_ != nullptr && *visit_) (*visit_)(value, elementMembers_);
  }
  // A value two levels in; a member when the element is an object, which is
  // when a key came before it.
  void inner(std::string_view value) {
    if (array_ && visit_ != nullptr && !innerKey_.empty()) {
      elementMembers_.push_back({innerKey_, value});
    }
  }

  std::string_view t_;
  std::vector<std::string_view>* elements_;
  const ElementVisitor* visit_;
  std::vector<RawMember>* members_;
  size_t depth_ = 0;  // containers open before the token
  bool array_ = false;
  size_t outerStart_ = 0, innerStart_ = 0;
  std::string_view outerKey_, innerKey_;  // raw, with their quotes
  std::vector<RawMember> elementMembers_;
};

}  // namespace

Result<void> ValidateMembers(std::string_view text, std::vector<RawMember>* members) {
  const size_t before = members->size();
  TopLevel layout(text, nullptr, nullptr, members);
  if (auto r = detail::Scan(text, &layout); !r) {
    members->resize(before);
    return Error("json: " + r.error().Message());
  }
  return {};
}

bool ValidElements(std::string_view text, std::vector<std::string_view>* elements,
                   const ElementVisitor& visit, int maxDepth) {
  const size_t before = elements->size();
  TopLevel layout(text, elements, &visit, nullptr);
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
  layout.Html = true;
  if (auto r = detail::Reformat(text, layout, &out); !r)
    return Error("json: " + r.error().Message());
  return out;
}

Result<std::string> Indent(std::string_view text, std::string_view prefix,
                           std::string_view indent) {
  std::string out;
  detail::Layout layout;
  layout.Indent = true;
  layout.Prefix = prefix;
  layout.Unit = indent;
  if (auto r = detail::Reformat(text, layout, &out); !r)
    return Error("json: " + r.error().Message());
  return out;
}

Result<void> IndentTo(std::string_view text, std::string_view prefix, std::string_view indent,
                      std::string* out, Writer& w) {
  detail::Layout layout;
  layout.Indent = true;
  layout.Prefix = prefix;
  layout.Unit = indent;
  layout.Spill = &w;
  if (auto r = detail::Reformat(text, layout, out); !r)
    return Error("json: " + r.error().Message());
  return {};
}

}  // namespace velmar::platform::json
