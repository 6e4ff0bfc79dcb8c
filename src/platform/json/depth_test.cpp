// Tests of deep nesting: every operation works down to the limit and fails
// cleanly beyond it, on a small stack where recursion per level would crash.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "platform/json/json.h"

namespace velmar::platform::json {
namespace {

// Runs f on a thread with a small stack (half the 512 KiB of a secondary
// thread on macOS), where recursion once per level would overflow.
void onSmallStack(std::function<void()> f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{256} * 1024), 0);
  pthread_t t;
  auto run = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &f), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

std::string nested(size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
  std::string s;
  s.reserve(depth * (open.size() + close.size()) + inner.size());
  for (size_t i = 0; i < depth; ++i) s += open;
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

const size_t kLimit = static_cast<size_t>(kMaxDepth);

TEST(JsonDepth, RawOperationsAtTheLimit) {
  onSmallStack([] {
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"[", "]"},
                                      std::pair<std::string, std::string>{"{\"k\":", "}"}}) {
      SCOPED_TRACE(open);
      const std::string text = nested(kLimit - 1, open, "[1]", close);
      EXPECT_TRUE(Valid(text));
      auto compact = Compact(text);
      ASSERT_TRUE(compact.has_value()) << compact.error().Message();
      EXPECT_EQ(*compact, text);
      EXPECT_EQ(Encode(Value::Raw(text)).value(), text);
      auto indented = Indent(text, "", " ");
      ASSERT_TRUE(indented.has_value()) << indented.error().Message();
      // The innermost element sits on a line indented once per level.
      EXPECT_NE(indented->find("\n" + std::string(kLimit, ' ') + "1\n"), std::string::npos);
      EXPECT_EQ(Compact(*indented).value(), text);
    }
  });
}

TEST(JsonDepth, DocumentAtTheLimit) {
  onSmallStack([] {
    // Arrays and objects alternate down to the limit; building the tree and
    // taking it apart at the end of the scope must not recurse per level.
    std::string text;
    for (size_t i = 0; i < kLimit / 2; ++i) text += "[{\"k\":";
    text += "7";
    for (size_t i = 0; i < kLimit / 2; ++i) text += "}]";
    auto doc = Document::Parse(text);
    ASSERT_TRUE(doc.has_value()) << doc.error().Message();
    const Node* n = &doc->Root();
    for (size_t level = 0; level < kLimit; ++level) {
      ASSERT_TRUE(n->Kind == Kind::Array || n->Kind == Kind::Object) << level;
      n = n->Kind == Kind::Array ? &n->Items.at(0) : &n->Members.at(0).second;
    }
    EXPECT_EQ(n->Raw, "7");
  });
  onSmallStack([] {
    // A tree built by hand, far deeper than the reader allows, goes as well.
    Node chain;
    for (size_t i = 0; i < 10 * kLimit; ++i) {
      Node parent;
      parent.Kind = Kind::Array;
      parent.Items.push_back(std::move(chain));
      chain = std::move(parent);
    }
    EXPECT_EQ(chain.Items.size(), 1u);
  });
}

TEST(JsonDepth, ClosingBracketsMatchAtEveryDepth) {
  // Arrays and objects alternate; the scanner keeps the first levels in place
  // and deeper ones elsewhere, so the depths around that seam matter most.
  for (size_t depth : {1, 2, 63, 64, 65, 66, 129, 1000}) {
    SCOPED_TRACE(depth);
    std::string open, close;
    for (size_t i = 0; i < depth; ++i) {
      const bool array = i % 2 == 0;
      open += array ? "[" : "{\"k\":";
      close.insert(close.begin(), array ? ']' : '}');
    }
    EXPECT_TRUE(Valid(open + "1" + close));
    // The innermost container closed with the other kind of bracket.
    std::string wrong = close;
    wrong[0] = wrong[0] == ']' ? '}' : ']';
    EXPECT_FALSE(Valid(open + "1" + wrong));
    // And the outermost one.
    wrong = close;
    wrong.back() = wrong.back() == ']' ? '}' : ']';
    EXPECT_FALSE(Valid(open + "1" + wrong));
    EXPECT_FALSE(Valid(open + "1" + close.substr(1)));
  }
}

TEST(JsonDepth, BeyondTheLimit) {
  onSmallStack([] {
    const struct {
      const char* Name;
      std::string In;
      std::string Want;
    } cases[] = {
        {"one level too deep", nested(kLimit + 1, "[", "", "]"),
         "json: '[' at offset 10000 exceeds maximum nesting depth 10000"},
        {"objects", nested(kLimit + 1, "{\"a\":", "1", "}"),
         "json: '{' at offset 50000 exceeds maximum nesting depth 10000"},
        {"far too deep", nested(100000, "[", "", "]"),
         "json: '[' at offset 10000 exceeds maximum nesting depth 10000"},
        {"far too deep and unclosed", std::string(100000, '['),
         "json: '[' at offset 10000 exceeds maximum nesting depth 10000"},
        // The reader holds a finished subtree at the limit when it meets the fault.
        {"fault after a deep subtree", "[" + nested(kLimit - 1, "[", "", "]") + ",x]",
         "json: invalid character 'x' at offset 20000: expected a value"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_FALSE(Valid(c.In));
      // Indent without a unit: the output before the fault would otherwise
      // grow with the square of the depth.
      for (const auto& got : {Compact(c.In), Indent(c.In, "", "")}) {
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().Message(), c.Want);
      }
      auto doc = Document::Parse(c.In);
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().Message(), c.Want);
    }
  });
}

}  // namespace
}  // namespace velmar::platform::json
