// Request body and range rules, and the evidence-list helpers of the query.
#include "cmd/query.h"

#include <gtest/gtest.h>

#include "cmd/query_outcome.h"

namespace velmar::cmd {
namespace {

// Fixed inputs are compared with exact expected strings and counts. The body test runs a table in
// which each row expects either the compact encoding of the built body or the text of the refusal.
// The list test checks how raw JSON fragments are joined and how elements are counted.
TEST(BuildQueryBody, KeysAndErrors) {
  const std::string both = "--asof 与 --range 二选一，不能同时提供（歧义组合）。";
  const std::string shape = "--range 形状应为 start..end（如 2026-01-01..2026-06-30）。";
  const struct {
    const char* name;
    std::string question, asof, range;
    bool strict;
    std::string want;  // compact JSON, or the error text
    bool ok;
  } cases[] = {
      {"range and strict", "q", "", "2026-01-01..2026-06-30", true,
       R"({"question":"q","range":{"end":"2026-06-30","start":"2026-01-01"},"strict":true})", true},
      {"blanks around range parts dropped", "q", "", " 2026-01-01 .. 2026-06-30 ", false,
       R"({"question":"q","range":{"end":"2026-06-30","start":"2026-01-01"}})", true},
      {"asof, question unchanged and escaped", "  <a>&  ", "2026-03-01", "", false,
       R"({"asOf":"2026-03-01","question":"  \u003ca\u003e\u0026  "})", true},
      {"empty question still sent", "", "", "", false, R"({"question":""})", true},
      {"three dots split after the first two", "q", "", "a...b", false,
       R"({"question":"q","range":{"end":".b","start":"a"}})", true},
      {"both given", "q", "2026-01-01", "a..b", false, both, false},
      {"no separator", "q", "", "2026-01-01", false, shape, false},
      {"empty first part", "q", "", "..2026-06-30", false, shape, false},
      {"blank parts", "q", "", " .. ", false, shape, false},
      {"three parts", "q", "", "a..b..c", false, shape, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = buildQueryBody(c.question, c.asof, c.range, c.strict);
    // ASSERT leaves the test on a mismatch, because the branches below read the value or the
    // error, and just one of them exists.
    ASSERT_EQ(body.has_value(), c.ok);
    if (c.ok) {
      auto text = platform::json::Encode(*body);
      ASSERT_TRUE(text.has_value());
      // Comparing text also pins key order (asOf, question, range, strict), the escaping of <, >
      // and &, and the absence of keys for empty or false options.
      EXPECT_EQ(*text, c.want);
    } else {
      EXPECT_EQ(body.error().Message(), c.want);
    }
  }
}

TEST(EvidenceLists, AssembleKeepsBytesAndCountReadsArrays) {
  EXPECT_EQ(assembleArray({}), "[]");
  // Fragments are joined with bare commas and not reformatted: the space in {"a": 1} and those
  // around "x" survive.
  EXPECT_EQ(assembleArray({R"({"a": 1})", "2", R"( "x" )"}), R"([{"a": 1},2, "x" ])");
  // Empty, null, non-array and cut-off texts count as 0 instead of failing; a nested array counts
  // as one element, so the last row gives 3.
  const struct {
    std::string in;
    int64_t want;
  } cases[] = {{"", 0}, {"[]", 0}, {"null", 0}, {"{}", 0}, {"[1,", 0}, {"[1,[2,3],{}]", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(countArray(c.in), c.want);
  }
}

}  // namespace
}  // namespace velmar::cmd
