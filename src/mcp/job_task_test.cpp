// Tests of task ids and of the task a fetched job reads as: ids survive the
// trip through text and refuse what no velmar task id can be; each outcome
// of the result command maps to its task state.
#include "mcp/job_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "client/http_client.h"
#include "client/request_limits.h"
#include "outcome/failures.h"
#include "platform/base64url.h"
#include "platform/json/json.h"
#include "service/classify.h"

namespace velmar::mcp {
namespace {

// A task id has to survive as plain text wherever a host stores or sends it, so the test checks
// both the alphabet and the exact parts that come back.
TEST(TaskId, RoundTripsAndIsUrlSafe) {
  // The second and third times are the edges of the accepted range: 1577836800000 is the first
  // millisecond of 2020 and 4102444799999 the last of 2099. The refusal test below takes the
  // millisecond just outside each.
  const TaskRef refs[] = {
      {"AAPL", "0123456789abcdef0123456789abcdef", 1785196800123},
      {"A", "j", 1577836800000},
      {"BRK2", "job-with_dashes", 4102444799999},
  };
  for (const auto& ref : refs) {
    SCOPED_TRACE(ref.JobID);
    std::string id = encodeTaskId(ref);
    // The alphabet leaves out "=", so an id with padding would fail here too.
    EXPECT_EQ(
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    auto back = decodeTaskId(id);
    // Stops the test on a refused id, since the lines below dereference back.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Ticker, ref.Ticker);
    EXPECT_EQ(back->JobID, ref.JobID);
    EXPECT_EQ(back->CreatedMs, ref.CreatedMs);
  }
}

TEST(TaskId, RefusesWhatNoTaskIdCanBe) {
  // The decoded text is created:ticker:job. encodeTaskId returns a plain string and cannot report
  // bad parts, so refusing them falls to decodeTaskId. The last two rows are encoded by hand
  // because their numbers, although readable, are not in the form encodeTaskId writes; accepting
  // them would give one job several ids. "MTp" holds 18 bits: the two bytes "1:" and two leftover
  // bits that are not zero.
  const struct {
    const char* Name;
    std::string Id;
  } cases[] = {
      {"empty", ""},
      {"not base64url", "abc+/="},
      {"stray bits after the last byte", "MTp"},
      {"two parts", "NTpBQVBM"},  // "5:AAPL"
      {"ticker not alphanumeric", encodeTaskId({"AA/PL", "j", 5})},
      {"job id with a slash", encodeTaskId({"AAPL", "../x", 5})},
      {"no job id", encodeTaskId({"AAPL", "", 5})},
      {"very long", std::string(600, 'A')},
      {"created before 2020", encodeTaskId({"AAPL", "j", 1577836799999})},
      {"created in 2100", encodeTaskId({"AAPL", "j", 4102444800000})},
      {"created at the largest time", encodeTaskId({"AAPL", "j", 9223372036854775807})},
      {"leading zero", platform::EncodeBase64URL("01785196800123:AAPL:j")},
      {"plus sign", platform::EncodeBase64URL("+1785196800123:AAPL:j")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(decodeTaskId(c.Id).has_value());
  }
  // Not a number before the first colon.
  EXPECT_FALSE(decodeTaskId("eDpBQVBMOmo").has_value());  // "x:AAPL:j"
}

TEST(TaskTime, IsIsoUtcWithMilliseconds) {
  // The milliseconds keep three digits even when they are zero.
  EXPECT_EQ(isoTime(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(isoTime(1785196800123), "2026-07-28T00:00:00.123Z");
}

// o, keeping the bytes its views point into.
outcome::Outcome keeping(outcome::Outcome o, std::shared_ptr<const void> bytes) {
  o.Keep = std::move(bytes);
  return o;
}

// Text and detail come from one StatusError with a fixed body, so the 500, 429 and 503 rows below
// differ only in the status.
platform::Error statusError(int status) {
  client::StatusError se{status, "busy"};
  return platform::Error::WithDetail(se.Error(), se);
}

// The TooLarge detail sits beneath a wrapping error, so its row also covers a detail that is not
// on the outermost layer.
platform::Error tooLarge(size_t limit) {
  return platform::Error::Wrap(
      "read response: ",
      platform::Error::WithDetail("reply larger than " + std::to_string(limit) + " bytes",
                                  client::TooLarge{limit}));
}

TEST(TaskFromJob, MapsEveryOutcomeOfTheResultCommand) {
  const auto bytes = std::make_shared<const std::string>("[]{}");
  // Taken through string_view, substr gives views into bytes; std::string's own substr would
  // return temporaries and leave these dangling.
  const std::string_view evidences = std::string_view(*bytes).substr(0, 2);
  const std::string_view stats = std::string_view(*bytes).substr(2);
  // The task's state and the tool's isError are separate: an aborted job still completes its task,
  // with a result marked as an error.
  const struct {
    const char* Name;
    outcome::Outcome Fetched;
    const char* Status;  // "" for a JSON-RPC error
    int Code;
    // Compared only when the view has a Result; in other rows it has no effect.
    bool IsError;
  } cases[] = {
      {"completed",
       keeping(outcome::ResultDocument{.JobID = "j", .Evidences = evidences, .Stats = stats},
               bytes),
       "completed", 0, false},
      {"aborted",
       keeping(outcome::TerminalJob{.Command = "result",
                                    .Status = "aborted",
                                    .JobID = "j",
                                    .Message = "stop",
                                    .Evidences = evidences},
               bytes),
       "completed", 0, true},
      {"unknown status", outcome::Failure("result", outcome::ErrorCategory::ResultUnavailable, "?"),
       "completed", 0, true},
      {"running", outcome::Failure("result", outcome::ErrorCategory::ResultNotReady, "later"),
       "working", 0, false},
      {"running, read in the tools' words",
       outcome::StillRunning{.SoFar = {.JobID = "j", .Evidences = evidences}, .Command = "result"},
       "working", 0, false},
      {"network", outcome::Failure("result", outcome::ErrorCategory::Network, "down"), "working", 0,
       false},
      {"unknown job", outcome::Failure("result", outcome::ErrorCategory::NotFound, "gone"), "",
       -32602, false},
      {"unauthorized", outcome::Failure("result", outcome::ErrorCategory::Unauthorized, "no"), "",
       -32603, false},
      // A 5xx may pass, so the task is not ended on it; a reply past the
      // bound would come again on every read.
      {"server error", service::ClassifyRequest("result", statusError(500)), "", -32603, false},
      // A rate limit is no end of the task: the next poll may get through.
      {"429", service::ClassifyRequest("result", statusError(429)), "working", 0, false},
      {"503", service::ClassifyRequest("result", statusError(503)), "working", 0, false},
      {"reply past the bound", service::ClassifyRequest("result", tooLarge(1 << 20)), "failed", 0,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TaskView v = taskFromJob(c.Fetched);
    EXPECT_EQ(v.Status, c.Status);
    EXPECT_EQ(v.Code, c.Code);
    // Result and Failure are tied to the status, so a view never has both, and one that is working
    // or answers with a JSON-RPC error has neither.
    EXPECT_EQ(v.Result.has_value(), std::string(c.Status) == "completed");
    EXPECT_EQ(v.Failure.has_value(), std::string(c.Status) == "failed");
    if (v.Result) {
      auto text = platform::json::Encode(platform::json::Value::Object(*v.Result));
      ASSERT_TRUE(text);
      EXPECT_NE(text->find(c.IsError ? "\"isError\":true" : "\"isError\":false"),
                std::string::npos);
    }
    // A failed task keeps Code 0 and carries its error in Failure, so ErrorData stays unset there.
    EXPECT_EQ(v.ErrorData.has_value(), c.Code != 0);
  }
}

TEST(RunningJobMessage, CountsTheEvidenceAndNamesTheLastTitleCleaned) {
  // In this raw string the escapes are JSON's and become real control characters on parsing. The
  // expected text drops the escape character but keeps "[31m", and turns the newline into a space.
  const std::string ev = R"([{"id":1,"title":"10-K"},{"id":2,"title":"Q3 \u001b[31mcall\nnotes"}])";
  outcome::StillRunning s{.SoFar = {.JobID = "abc", .Evidences = ev}};
  EXPECT_EQ(runningJobMessage(s),
            "服务端 job 仍在运行（running）：已有证据 2 条，最近一条：Q3 [31mcall notes（job_id "
            "abc）。");
  s.SoFar.Evidences = "";
  // Without evidence the clause about the latest title disappears whole, leaving the count and the
  // job id.
  EXPECT_EQ(runningJobMessage(s), "服务端 job 仍在运行（running）：已有证据 0 条（job_id abc）。");
}

}  // namespace
}  // namespace velmar::mcp
