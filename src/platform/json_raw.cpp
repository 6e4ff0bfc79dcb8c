// Raw JSON fragments: the validity check and the two re-writers (compact
// with HTML escaping, re-indented byte for byte), all in one linear pass.
#include <array>
#include <string>

#include "platform/json.h"

namespace velmar::platform::json {

namespace detail {

namespace {

// The bytes that may need an escape: < > & and the lead byte of U+2028/9.
constexpr auto kMaybeHTML = [] {
  std::array<bool, 256> t{};
  t['<'] = t['>'] = t['&'] = t[0xE2] = true;
  return t;
}();

// Appends a string token with < > & U+2028 U+2029 escaped.
void appendHTMLEscaped(std::string_view s, std::string* out) {
  size_t from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!kMaybeHTML[c]) continue;
    std::string_view rep;
    size_t len = 1;
    if (c == '<') {
      rep = "\\u003c";
    } else if (c == '>') {
      rep = "\\u003e";
    } else if (c == '&') {
      rep = "\\u0026";
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(s[i + 2]);
      if (last == 0xA8) rep = "\\u2028";
      if (last == 0xA9) rep = "\\u2029";
      len = 3;
    }
    if (rep.empty()) continue;
    out->append(s.substr(from, i - from));
    out->append(rep);
    i += len - 1;
    from = i + 1;
  }
  out->append(s.substr(from));
}

class Reformatter : public TokenSink {
 public:
  Reformatter(const Layout& layout, std::string* out) : l_(layout), out_(*out) {}

  void On(Token t, size_t /*offset*/, std::string_view bytes) override {
    if (!l_.indent) {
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
    if (l_.html && (t == Token::String || t == Token::Key)) {
      appendHTMLEscaped(bytes, &out_);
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
    out_.append(units_, 0, depth_ * l_.unit.size());
  }

  const Layout& l_;
  std::string& out_;
  size_t depth_ = 0;
  bool opened_ = false;
  std::string units_;
};

}  // namespace

Result<void> Reformat(std::string_view text, const Layout& layout, std::string* out) {
  out->reserve(out->size() + text.size() + (layout.indent ? text.size() / 2 : 0));
  Reformatter r(layout, out);
  return Scan(text, &r);
}

}  // namespace detail

bool Valid(std::string_view text) { return detail::Scan(text, nullptr).has_value(); }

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
  layout.prefix = prefix;
  layout.unit = indent;
  if (auto r = detail::Reformat(text, layout, &out); !r)
    return Error("json: " + r.error().Message());
  return out;
}

}  // namespace velmar::platform::json
