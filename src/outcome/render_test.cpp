// Readable and JSON rendering of job results, terminal jobs, resume commands.
#include "outcome/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outcome/sanitize.h"
#include "platform/json/json.h"

namespace velmar::outcome {
namespace {

using platform::StringWriter;

// Runs the result renderers on small JSON texts and compares the complete output, fallbacks for
// undecodable input included. Two helpers turn a renderer call into a returned string for the
// table tests. The tests for large inputs use a writer that records each Write, so they can check
// where the pieces break as well as what they join to. Their expected text is built beside the
// input or comes from indenting or cleaning the whole at once.
std::string evidences(const std::string& text) {
  StringWriter w;
  renderEvidencesHuman(w, text);
  return w.Text();
}

// An empty return means the renderer gave up early: the text was invalid, a field had the wrong
// type, or there was nothing to count.
std::string stats(const std::string& text) {
  StringWriter w;
  renderStatsHuman(w, text);
  return w.Text();
}

TEST(RenderEvidencesHuman, ItemsAndFallbacks) {
  const struct {
    const char* Name;
    // In the first row, id 0 in second place prints as [2], while the repeated id 7 is kept both
    // times. A lineRange of [12] gives L12, and [3,9,20] uses its first two numbers, L3-9. The
    // quote " \n " trims to nothing and so yields no "> " line.
    std::string In;
    // Zero-length text is not valid JSON, so here it takes the fallback and leaves just the line
    // feed. renderResultTo would replace it with "[]" before calling this renderer.
    std::string Want;
  } cases[] = {
      {"numbering keeps ids, fills position for 0; ranges; observed; links and quotes",
       R"([{"id":7,"title":"A\tB","evidenceTier":"L1","observedAt":"2026-01-02","lineRange":[12],
           "canonicalUrl":"https://x/1","context":"ctx","quote":"  line1\r\nline\t2  ","docId":"d1"},
          {"id":0,"title":"T2","evidenceTier":"L2","observedAt":null,"lineRange":[3,9,20]},
          {"id":7,"title":"T3","evidenceTier":"L3","observedAt":"","lineRange":[],"quote":" \n "}])",
       "证据 3 条：\n\n"
       "[7] A B — L1 / 2026-01-02 L12\n    https://x/1\n    ctx\n    > line1\n    > line 2\n\n"
       "[2] T2 — L2 / unknown L3-9\n\n"
       "[7] T3 — L3 / unknown\n\n"},
      {"empty list", "[]", "（无证据）\n"},
      {"null is an empty list", "null", "（无证据）\n"},
      {"an object is shown as it came", R"({"a": 1})", "{\"a\": 1}\n"},
      {"a wrong field type is shown as it came", R"([{"id":"x"}])", "[{\"id\":\"x\"}]\n"},
      {"zero-length text does not decode", "", "\n"},
      {"service texts are cleaned: tier, observed time",
       R"([{"id":1,"title":"T","evidenceTier":"L\u001b[31m1","observedAt":"2026\u0007-01\n02"}])",
       "证据 1 条：\n\n[1] T — L[31m1 / 2026-01 02\n\n"},
      {"undecodable text is cleaned, lines and printable bytes kept",
       "{\x1b[2J\"a\":\r\n\t1 \xe4\xb8\xad}", "{[2J\"a\":\n 1 \xe4\xb8\xad}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(evidences(c.In), c.Want);
  }
}

TEST(RenderStatsHuman, LineOrNothing) {
  const struct {
    const char* Name;
    // Missing fields keep their zero defaults. The embedding flag does not count as content: alone
    // it prints nothing, but with toolCalls at 1 it adds its suffix.
    std::string In;
    std::string Want;
  } cases[] = {
      {"full line", R"({"toolCalls":3,"llmCalls":2,"elapsedMs":1500,"searchTools":["bm25","vec"]})",
       "---\n统计：工具调用 3 · LLM 轮 2 · 耗时 1500ms · 检索工具 [bm25,vec]\n"},
      {"embedding flag appended", R"({"toolCalls":1,"embeddingUnavailable":true})",
       "---\n统计：工具调用 1 · LLM 轮 0 · 耗时 0ms · 检索工具 [] · embedding 后端退化为 BM25 "
       "单腿\n"},
      {"all zero with the flag alone prints nothing", R"({"embeddingUnavailable":true})", ""},
      {"undecodable prints nothing", R"({"toolCalls":"many"})", ""},
      {"not JSON prints nothing", "{", ""},
      {"tool names are cleaned", R"({"toolCalls":1,"searchTools":["bm\u001b25","a\tb"]})",
       "---\n统计：工具调用 1 · LLM 轮 0 · 耗时 0ms · 检索工具 [bm25,a b]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(stats(c.In), c.Want);
  }
}

TEST(RenderResultTo, JsonDocumentKeepsFragmentBytes) {
  // Fragments already checked by their caller come out exactly as unchecked ones.
  for (Fragments known : {Fragments::Unchecked, Fragments::Checked}) {
    StringWriter w;
    renderResultTo(w, true, "j<1", R"([{"q":"\u00e9 1.50"}])", "", known);
    EXPECT_EQ(w.Text(),
              "{\n  \"job_id\": \"j\\u003c1\",\n  \"evidences\": [\n    {\n      \"q\": \"\\u00e9 "
              "1.50\"\n"
              "    }\n  ],\n  \"stats\": {}\n}\n");

    StringWriter empty;
    // Empty fragments are replaced before the debug assertion on checked ones, so passing Checked
    // with them is allowed.
    renderResultTo(empty, true, "", "", "", known);
    EXPECT_EQ(empty.Text(), "{\n  \"job_id\": \"\",\n  \"evidences\": [],\n  \"stats\": {}\n}\n");
  }

  StringWriter broken;
  // Must stay Unchecked: in a debug build, Checked would trip the assertion. The parts are joined
  // on one line as they came, so the fragment's comma meets the separator and gives "[1,,".
  renderResultTo(broken, true, "j", "[1,", "{}");
  EXPECT_EQ(broken.Text(), "{\"job_id\":\"j\",\"evidences\":[1,,\"stats\":{}}\n");
}

// A writer that keeps each piece it was handed.
class PieceWriter : public platform::Writer {
 public:
  // Copies the piece, since the renderer clears and refills its buffer after a write.
  void Write(std::string_view text) override { Pieces.emplace_back(text); }
  std::vector<std::string> Pieces;
};

TEST(RenderEvidencesHuman, LongListGoesOutInPiecesOfWholeLines) {
  std::string list = "[", want;
  // The items render to about 160 KB, which passes the 64 KiB flush mark twice and leaves a
  // remainder. A much smaller count would go out in one piece and test nothing.
  const int n = 3000;
  for (int i = 1; i <= n; ++i) {
    if (i > 1) list += ",";
    list += R"({"id":)" + std::to_string(i) + R"(,"title":"标题 <)" + std::to_string(i) +
            R"(>","evidenceTier":"L1","quote":"a\nb"})";
    want += "[" + std::to_string(i) + "] 标题 <" + std::to_string(i) +
            "> — L1 / unknown\n    > a\n    > b\n\n";
  }
  list += "]";
  PieceWriter w;
  renderEvidencesHuman(w, list);
  ASSERT_GT(w.Pieces.size(), 1u);
  std::string all;
  for (const std::string& p : w.Pieces) {
    // Must stop the test on failure, because back() on an empty string is undefined.
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.back(), '\n');
    all += p;
  }
  EXPECT_EQ(all, "证据 " + std::to_string(n) + " 条：\n\n" + want);
}

// A list that is not of evidence records is shown as its cleaned text, a
// piece per element, so a large one is never copied whole; the pieces join
// to what cleaning the whole gives.
TEST(RenderEvidencesHuman, OtherListGoesOutCleanedAPieceAtATime) {
  const std::string element = "\"中\\u001b[2J" + std::string(1000, 'a') + "\xe6\x96\x87\"";
  std::string list = "[ ";
  // The separator belongs to the piece of the element after it, so "\r\n" is never split between
  // two pieces and cleans to one line feed.
  for (int i = 0; i < 5; ++i) list += (i > 0 ? " ,\r\n" : "") + element;
  list += " ]";
  PieceWriter w;
  renderEvidencesHuman(w, list);
  ASSERT_GE(w.Pieces.size(), 5u);
  std::string all;
  for (const std::string& p : w.Pieces) {
    // A piece is one element plus at most four separator bytes; two elements together would exceed
    // this limit by about a thousand.
    EXPECT_LT(p.size(), element.size() + 8);
    all += p;
  }
  EXPECT_EQ(all, SanitizeMultiline(list) + "\n");
  EXPECT_EQ(all.find('\r'), std::string::npos);
}

TEST(RenderResultTo, LargeJsonDocumentEqualsTheWholeIndent) {
  std::string list = "[";
  // Comes to about 88 KB even before indentation.
  for (int i = 0; i < 4000; ++i) list += std::string(i ? "," : "") + R"({"k":[1,{"s":"x<y"}]})";
  list += "]";
  // The reference indents the assembled document in one call, whereas the renderer indents each
  // fragment separately at a depth of one level.
  auto whole = platform::json::Indent(
      R"({"job_id":"j","evidences":)" + list + R"(,"stats":{"a":1}})", "", "  ");
  ASSERT_TRUE(whole.has_value());
  for (Fragments known : {Fragments::Unchecked, Fragments::Checked}) {
    PieceWriter w;
    renderResultTo(w, true, "j", list, R"({"a":1})", known);
    ASSERT_GT(w.Pieces.size(), 1u);
    std::string all;
    for (const std::string& p : w.Pieces) all += p;
    EXPECT_EQ(all, *whole + "\n");
  }
}

}  // namespace
}  // namespace velmar::outcome
