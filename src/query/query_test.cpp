// Request body and range parts, and the evidence-list helpers of the query.
#include "query/query.h"

#include <gtest/gtest.h>

#include "client/transport_test_server.h"
#include "outcome/printer.h"
#include "outcome/render.h"
#include "platform/env.h"
#include "query/resolve.h"

namespace velmar::query {
namespace {

TEST(BuildQueryBody, Keys) {
  const struct {
    const char* Name;
    std::string Question, Asof, Range;
    bool Strict;
    std::string Want;  // compact JSON
  } cases[] = {
      {"range and strict", "q", "", "2026-01-01..2026-06-30", true,
       R"({"question":"q","range":{"end":"2026-06-30","start":"2026-01-01"},"strict":true})"},
      {"blanks around range parts dropped", "q", "", " 2026-01-01 .. 2026-06-30 ", false,
       R"({"question":"q","range":{"end":"2026-06-30","start":"2026-01-01"}})"},
      {"asof, question unchanged and escaped", "  <a>&  ", "2026-03-01", "", false,
       R"({"asOf":"2026-03-01","question":"  \u003ca\u003e\u0026  "})"},
      {"empty question still sent", "", "", "", false, R"({"question":""})"},
      {"three dots split after the first two", "q", "", "a...b", false,
       R"({"question":"q","range":{"end":".b","start":"a"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QueryInput in{
        .Question = c.Question, .Asof = c.Asof, .Range = c.Range, .Strict = c.Strict};
    auto text = platform::json::Encode(buildQueryBody(in));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.Want);
  }
}

TEST(ParseRange, TwoPartsNeitherEmpty) {
  const struct {
    const char* Name;
    std::string In;
    bool Ok;
    std::string Start, End;
  } cases[] = {
      {"plain", "2026-01-01..2026-06-30", true, "2026-01-01", "2026-06-30"},
      {"blanks dropped", " a .. b ", true, "a", "b"},
      {"no separator", "2026-01-01", false, "", ""},
      {"empty first part", "..2026-06-30", false, "", ""},
      {"empty last part", "2026-01-01..", false, "", ""},
      {"blank parts", " .. ", false, "", ""},
      {"three parts", "a..b..c", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto r = parseRange(c.In);
    ASSERT_EQ(r.has_value(), c.Ok);
    if (!c.Ok) continue;
    EXPECT_EQ(r->Start, c.Start);
    EXPECT_EQ(r->End, c.End);
  }
}

TEST(EvidenceLists, KeptFragmentsKeepBytesAndCountReadsArrays) {
  KeptFragments kept(15);
  EXPECT_EQ(kept.Array(), "[]");
  for (std::string_view f : {R"({"a": 1})", "2", R"( "x" )"}) EXPECT_TRUE(kept.Add(f));
  EXPECT_EQ(kept.Array(), R"([{"a": 1},2, "x" ])");
  // The bound counts the fragments' own bytes; one past it is dropped whole,
  // and so is every later one, even one that would fit.
  EXPECT_FALSE(kept.Add("12"));
  EXPECT_FALSE(kept.Add(""));
  EXPECT_FALSE(kept.Add("1"));
  EXPECT_EQ(kept.Array(), R"([{"a": 1},2, "x" ])");
  EXPECT_EQ(kept.Count(), 3u);
  EXPECT_EQ(kept.Dropped(), 2u);
  const struct {
    std::string In;
    int64_t Want;
  } cases[] = {{"", 0}, {"[]", 0}, {"null", 0}, {"{}", 0}, {"[1,", 0}, {"[1,[2,3],{}]", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(outcome::CountArray(c.In), c.Want);
  }
}

// Streams that share a budget keep within it together, and a stream's bytes
// go back to it when its fragments are gone, moved or not.
TEST(EvidenceLists, SharedBudget) {
  auto budget = std::make_shared<platform::MemoryBudget>(6);
  KeptFragments a(budget);
  EXPECT_TRUE(a.Add("1234"));
  {
    KeptFragments b(budget);
    EXPECT_TRUE(b.Add("12"));
    EXPECT_FALSE(b.Add("1"));
    EXPECT_FALSE(KeptFragments(budget).Add("1"));
    KeptFragments moved = std::move(b);
    EXPECT_EQ(moved.Array(), "[12]");
  }
  KeptFragments c(budget);
  EXPECT_TRUE(c.Add("12"));
  EXPECT_FALSE(c.Add("1"));
  a = KeptFragments();
  EXPECT_TRUE(KeptFragments(budget).Add("1234"));
}

// A fragment whose bytes a share of the same budget already counts (the
// event that brought it) takes them over instead of taking them again; what
// the share lacks is taken, and a fragment that does not fit leaves the
// share as it was.
TEST(EvidenceLists, FragmentTakesOverTheShareOfItsEvent) {
  auto budget = std::make_shared<platform::MemoryBudget>(10);
  KeptFragments kept(budget);
  platform::MemoryShare event(budget);
  ASSERT_TRUE(event.Cover(6));
  EXPECT_TRUE(kept.Add("123456", &event)) << "taken again it would need 12 of 10";
  EXPECT_EQ(event.Held(), 0u);
  EXPECT_EQ(budget->Left(), 4u);
  ASSERT_TRUE(event.Cover(2));
  EXPECT_TRUE(kept.Add("123", &event)) << "two from the share, one from the budget";
  EXPECT_EQ(budget->Left(), 1u);
  ASSERT_TRUE(event.Cover(1));
  EXPECT_FALSE(kept.Add("12", &event));
  EXPECT_EQ(event.Held(), 1u) << "what a dropped fragment took over went back";
  EXPECT_EQ(kept.Array(), "[123456,123]");
  kept.Drop();
  EXPECT_EQ(kept.Dropped(), 2u);
  kept = KeptFragments();
  EXPECT_EQ(budget->Left(), 9u);
}

// Past the bound on kept bytes the stream goes on; later fragments are
// dropped, counted, and the count is printed beside the kept ones.
TEST(RunQuery, KeptFragmentsAreBounded) {
  const std::string job = "0123456789abcdef0123456789abcdef";
  client::loopback::ScriptServer srv([&](client::loopback::Conn& c) {
    std::string req = c.ReadRequest();
    if (req.rfind("POST ", 0) != 0) {
      c.Send(client::loopback::HTTPReply("404 Not Found", R"({"error":"gone"})"));
      return;
    }
    c.Send(client::loopback::HTTPReply(
        "200 OK",
        "event: accepted\ndata: {\"job_id\":\"" + job +
            "\"}\n\n"
            "event: evidence\ndata: [111]\n\nevent: evidence\ndata: [222]\n\n"
            "event: evidence\ndata: [333]\n\nevent: evidence\ndata: [4]\n\n",
        "Content-Type: text/event-stream\r\n"));
  });
  auto client = client::Client::New(srv.URL(), "", client::Limits{.Total = std::chrono::seconds(5)},
                                    platform::MapEnvironment());
  platform::StringWriter err;
  QueryDeps deps;
  deps.Err = &err;
  deps.Input.Ticker = "AAPL";
  deps.Client = client.get();
  deps.Budget = std::make_shared<platform::MemoryBudget>(10);  // two five-byte fragments, not three
  const outcome::Outcome o = runQuery(deps);
  EXPECT_EQ(o.Category(), outcome::ErrorCategory::StreamDisconnected);
  EXPECT_EQ(o.ExitCode(), 1);
  const std::string doc = outcome::JsonDocument(o);
  EXPECT_NE(doc.find("\"evidences\": [\n    [\n      111\n    ],\n    [\n      222\n    ]\n  ]"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\"partial\": 2,\n  \"partial_dropped\": 2,"), std::string::npos) << doc;
  EXPECT_EQ(err.Text(),
            "[velmar] streaming query (dial=30s idle=60s)...\n[velmar] job_id: " + job +
                "\n[velmar]   evidence: 1\n[velmar]   evidence: 2\n"
                "[velmar]   已保留的证据碎片达到 10 字节 上限，此后的证据碎片不再保留（只计数）\n");
}

}  // namespace
}  // namespace velmar::query
