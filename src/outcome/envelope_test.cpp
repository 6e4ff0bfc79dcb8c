// Error envelope bytes and the two-stage fall-back of indented JSON output.
#include "outcome/envelope.h"

#include <gtest/gtest.h>

namespace velmar::outcome {
namespace {

using platform::StringWriter;
using platform::json::Value;

TEST(EmitAgentError, JsonAndHumanForms) {
  const struct {
    const char* Name;
    AgentError E;
    int Code;
    std::string WantJson;
    std::string WantHuman;
  } cases[] = {
      {"no resume command is null, keys in field order",
       {"query", ErrorCategory::BadRequest, std::nullopt,
        "--dial-timeout / --idle-timeout 必须为正整数秒。", std::nullopt, ""},
       1,
       "{\"command\":\"query\",\"error\":\"bad_request\",\"recoverable\":false,"
       "\"resume_command\":null,\"instruction\":\"--dial-timeout / --idle-timeout "
       "必须为正整数秒。\"}\n",
       "[velmar] query --dial-timeout / --idle-timeout 必须为正整数秒。\n"},
      {"html characters escaped only in JSON",
       {"login", ErrorCategory::Network, "velmar login", "a<b>&c", std::nullopt, ""},
       2,
       "{\"command\":\"login\",\"error\":\"network\",\"recoverable\":true,"
       "\"resume_command\":\"velmar login\",\"instruction\":\"a\\u003cb\\u003e\\u0026c\"}\n",
       "[velmar] login a<b>&c\n"},
      {"empty instruction keeps the blank",
       {"query", ErrorCategory::QueryFailed, std::nullopt, "", std::nullopt, ""},
       1,
       "{\"command\":\"query\",\"error\":\"query_failed\",\"recoverable\":false,"
       "\"resume_command\":null,\"instruction\":\"\"}\n",
       "[velmar] query \n"},
      {"readable text and usage only in the human form",
       {"login", ErrorCategory::ServerError, std::nullopt, "坏：x", "不同的话", "Usage:\n  x\n"},
       1,
       "{\"command\":\"login\",\"error\":\"server_error\",\"recoverable\":false,"
       "\"resume_command\":null,\"instruction\":\"坏：x\"}\n",
       "[velmar] login 不同的话\nUsage:\n  x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StringWriter out, err;
    EXPECT_EQ(emitAgentError(out, err, true, c.Code, c.E), c.Code);
    EXPECT_EQ(out.Text(), c.WantJson);
    EXPECT_EQ(err.Text(), "");
    StringWriter hout, herr;
    EXPECT_EQ(emitAgentError(hout, herr, false, c.Code, c.E), c.Code);
    EXPECT_EQ(hout.Text(), "");
    EXPECT_EQ(herr.Text(), c.WantHuman);
  }
}

TEST(WriteJSON, IndentsRawFragmentsAndFallsBack) {
  const std::string fixed = "{\"error\":\"output_encode_failed\",\"recoverable\":false}\n";
  const struct {
    const char* Name;
    Value V;
    std::string Want;
  } cases[] = {
      {"raw fragment re-indented at its depth",
       Value::Object({{"b", Value::Raw("[1,2]")}, {"a", "x<"}}),
       "{\n  \"a\": \"x\\u003c\",\n  \"b\": [\n    1,\n    2\n  ]\n}\n"},
      {"invalid evidences and stats dropped, the rest kept",
       Value::Object({{"command", "query"},
                      {"evidences", Value::Raw("[1,")},
                      {"partial", 3},
                      {"stats", Value::Raw("{}")}}),
       "{\n  \"command\": \"query\",\n  \"partial\": 3\n}\n"},
      {"invalid value outside evidences and stats gives the fixed text",
       Value::Object(
           {{"command", "query"}, {"evidences", Value::Raw("[")}, {"partial", Value::Raw("nope")}}),
       fixed},
      {"a record is not retried", Value::Record({{"evidences", Value::Raw("[")}}), fixed},
      {"empty raw is null", Value::Object({{"stats", Value::Raw("")}}),
       "{\n  \"stats\": null\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StringWriter w;
    writeJSON(w, c.V);
    EXPECT_EQ(w.Text(), c.Want);
  }
}

}  // namespace
}  // namespace velmar::outcome
