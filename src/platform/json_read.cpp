// The JSON reader: builds a Document's node tree from the scanner's tokens
// without recursion and decodes strings; nodes take deep trees apart
// iteratively.
#include <string>
#include <vector>

#include "platform/json.h"

namespace velmar::platform::json {

namespace {

void appendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// The four hex digits of a \u escape that the scanner has already checked.
char32_t hex4(std::string_view s) {
  char32_t v = 0;
  for (char c : s.substr(0, 4)) {
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= static_cast<char32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= static_cast<char32_t>(c - 'a' + 10);
    else
      v |= static_cast<char32_t>(c - 'A' + 10);
  }
  return v;
}

// Decodes a string token (quotes included) that the scanner accepted. Lone
// surrogate escapes and bytes that are not valid UTF-8 become U+FFFD.
std::string decodeString(std::string_view tok) {
  const std::string_view s = tok.substr(1, tok.size() - 2);
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      const char e = s[i + 1];
      i += 2;
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = hex4(s.substr(i));
          i += 4;
          if (cp >= 0xD800 && cp < 0xDC00) {
            // A high surrogate pairs only with a low one escaped right after it.
            char32_t low = 0;
            if (s.substr(i, 2) == "\\u" && s.size() >= i + 6) low = hex4(s.substr(i + 2));
            if (low >= 0xDC00 && low < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            } else {
              cp = kReplacement;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            cp = kReplacement;
          }
          appendUtf8(cp, &out);
          break;
        }
        default:
          out += e;  // " \ /
      }
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      char32_t cp = 0;
      const size_t len = detail::DecodeUtf8(s.substr(i), &cp);
      if (len == 0) {
        appendUtf8(kReplacement, &out);
        ++i;
      } else {
        out.append(s.substr(i, len));
        i += len;
      }
    }
  }
  return out;
}

bool hasChildren(const Node& n) { return !n.items.empty() || !n.members.empty(); }

// Takes a tree apart from the top with a work list, so that destroying a
// deeply nested tree does not recurse once per level: every node is
// destroyed only after its children were moved out.
void dismantle(Node& top) {
  std::vector<Node> pending;
  auto detach = [&pending](Node& n) {
    for (Node& c : n.items) {
      if (hasChildren(c)) pending.push_back(std::move(c));
    }
    for (auto& m : n.members) {
      if (hasChildren(m.second)) pending.push_back(std::move(m.second));
    }
    n.items.clear();
    n.members.clear();
  };
  detach(top);
  while (!pending.empty()) {
    Node n = std::move(pending.back());
    pending.pop_back();
    detach(n);
  }
}

class Builder : public detail::TokenSink {
 public:
  explicit Builder(std::string_view text) : text_(text) {}

  void On(detail::Token t, size_t offset, std::string_view bytes) override {
    using detail::Token;
    Node n;
    n.raw = bytes;
    switch (t) {
      case Token::BeginArray:
      case Token::BeginObject:
        n.kind = t == Token::BeginArray ? Node::Kind::Array : Node::Kind::Object;
        open_.push_back(std::move(n));
        return;
      case Token::EndArray:
      case Token::EndObject:
        n = std::move(open_.back());
        open_.pop_back();
        n.raw = text_.substr(static_cast<size_t>(n.raw.data() - text_.data()),
                             offset + 1 - static_cast<size_t>(n.raw.data() - text_.data()));
        break;
      case Token::Comma:
      case Token::Colon:
        return;
      case Token::Key:
        keys_.push_back(decodeString(bytes));
        return;
      case Token::String:
        n.kind = Node::Kind::String;
        n.text = decodeString(bytes);
        break;
      case Token::Number:
        n.kind = Node::Kind::Number;
        n.text = std::string(bytes);
        break;
      case Token::Literal:
        n.kind = bytes[0] == 'n' ? Node::Kind::Null : Node::Kind::Bool;
        n.boolean = bytes[0] == 't';
        break;
    }
    attach(std::move(n));
  }

  Node TakeRoot() { return std::move(root_); }

 private:
  void attach(Node&& n) {
    if (open_.empty()) {
      root_ = std::move(n);
    } else if (open_.back().kind == Node::Kind::Array) {
      open_.back().items.push_back(std::move(n));
    } else {
      open_.back().members.emplace_back(std::move(keys_.back()), std::move(n));
      keys_.pop_back();
    }
  }

  std::string_view text_;
  std::vector<Node> open_;         // containers not yet closed, outermost first
  std::vector<std::string> keys_;  // the pending key of each open object
  Node root_;
};

}  // namespace

Node::Node() = default;
Node::Node(const Node&) = default;
Node::Node(Node&&) noexcept = default;
Node& Node::operator=(const Node&) = default;
Node& Node::operator=(Node&&) noexcept = default;
Node::~Node() {
  if (hasChildren(*this)) dismantle(*this);
}

Result<Document> Document::Parse(std::string_view text) {
  auto copy = std::make_shared<const std::string>(text);
  Builder b(*copy);
  if (auto r = detail::Scan(*copy, &b); !r) return Error("json: " + r.error().Message());
  Document d;
  d.text_ = std::move(copy);
  d.root_ = std::make_shared<const Node>(b.TakeRoot());
  return d;
}

}  // namespace velmar::platform::json
