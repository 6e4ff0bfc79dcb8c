// The JSON reader: builds a Document's node tree from the scanner's tokens
// without recursion and decodes strings; nodes take deep trees apart
// iteratively.
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/json/scan.h"

namespace velmar::platform::json {

namespace {

bool hasChildren(const Node& n) { return !n.Items.empty() || !n.Members.empty(); }

// Takes a tree apart from the top with a work list, so that destroying a
// deeply nested tree does not recurse once per level: every node is
// destroyed only after its children were moved out.
void dismantle(Node& top) {
  std::vector<Node> pending;
  auto detach = [&pending](Node& n) {
    for (Node& c : n.Items) {
      if (hasChildren(c)) pending.push_back(std::move(c));
    }
    for (auto& m : n.Members) {
      if (hasChildren(m.second)) pending.push_back(std::move(m.second));
    }
    n.Items.clear();
    n.Members.clear();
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
    n.Raw = bytes;
    switch (t) {
      case Token::BeginArray:
      case Token::BeginObject:
        n.Kind = t == Token::BeginArray ? Kind::Array : Kind::Object;
        open_.push_back(std::move(n));
        return;
      case Token::EndArray:
      case Token::EndObject:
        n = std::move(open_.back());
        open_.pop_back();
        n.Raw = text_.substr(static_cast<size_t>(n.Raw.data() - text_.data()),
                             offset + 1 - static_cast<size_t>(n.Raw.data() - text_.data()));
        break;
      case Token::Comma:
      case Token::Colon:
        return;
      case Token::Key:
        keys_.emplace_back();
        detail::decodeString(bytes, &keys_.back());
        return;
      case Token::String:
        n.Kind = Kind::String;
        detail::decodeString(bytes, &n.Text);
        break;
      case Token::Number:
        n.Kind = Kind::Number;
        n.Text = std::string(bytes);
        break;
      case Token::Literal:
        n.Kind = bytes[0] == 'n' ? Kind::Null : Kind::Bool;
        n.Boolean = bytes[0] == 't';
        break;
    }
    attach(std::move(n));
  }

  Node TakeRoot() { return std::move(root_); }

 private:
  void attach(Node&& n) {
    if (open_.empty()) {
      root_ = std::move(n);
    } else if (open_.back().Kind == Kind::Array) {
      open_.back().Items.push_back(std::move(n));
    } else {
      open_.back().Members.emplace_back(std::move(keys_.back()), std::move(n));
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
