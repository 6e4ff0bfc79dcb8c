// The rules of a query's end as a table: what the stream brought, the error
// that ended it and the job fetched after it, against the one outcome.
#include "query/resolve.h"

#include <gtest/gtest.h>

#include "outcome/printer.h"

namespace velmar::query {
namespace {

using platform::Error;
using platform::Result;

// Used for the stream and for the fetched record alike, so that the two name the same job.
constexpr const char* kJob = "0123456789abcdef0123456789abcdef";

// A stream's outcome, built field by field.
struct Stream {
  // The tables fill these fields by position, so their order matters: {kJob, false, {"1"}, "",
  // false, true, 15} is a known job, no result, one fragment, no error event, an event seen and
  // signal 15.
  std::string JobID;
  bool Result = false;
  // Each string is the raw JSON of one fragment, so "1" and "2" are shown as [1,2].
  std::vector<std::string> Fragments;
  std::string StreamErr;
  bool Aborted = false;
  bool SawEvent = false;
  // Zero means that no signal arrived.
  int Signal = 0;
};

StreamOutcome streamOf(const Stream& s) {
  StreamOutcome o;
  o.JobID = s.JobID;
  // A bound of 1048576 bytes is far above what the cases add, so nothing is dropped and the shown
  // list holds every fragment.
  o.Partial = KeptFragments(1 << 20);
  for (const auto& f : s.Fragments) EXPECT_TRUE(o.Partial.Add(f));
  if (s.Result) {
    o.GotResult = true;
    // The text sits behind a pointer, so the two views below stay valid when the outcome is moved
    // into resolveQueryOutcome.
    o.ResultEvent = std::make_unique<const std::string>(R"({"evidences":[7],"stats":{"n":1}})");
    // Offset 13 is the opening bracket after {"evidences": and three characters give [7]; offset
    // 25 is the brace after "stats": and seven give {"n":1}. A change to the literal must change
    // these numbers too.
    o.Evidences = std::string_view(*o.ResultEvent).substr(13, 3);
    o.Stats = std::string_view(*o.ResultEvent).substr(25, 7);
  }
  o.StreamErr = s.StreamErr;
  o.Aborted = s.Aborted;
  o.SawEvent = s.SawEvent;
  o.InterruptedBy = s.Signal;
  return o;
}

// A fetched job whose record points at literals.
std::optional<service::FetchedJob> jobOf(const char* status, const char* evidences) {
  // A null status is the tables' way of saying that there is no job to pass on.
  if (status == nullptr) return std::nullopt;
  service::FetchedJob j;
  // Only the status and the evidence vary between cases. The record needs no owned text behind it,
  // because literals outlive every outcome.
  j.Record = service::JobRecord{kJob, status, "why", evidences, "{}"};
  return j;
}

// The StatusError travels as the error's detail, which is where the rules look for it; the message
// alone would not make this an error status.
const Error kStatus401 =
    Error::WithDetail("server error (401): no", client::StatusError{401, "no"});
// Carries no detail, so it matches neither the status rule nor the size rule and is judged by what
// the stream brought before it.
const Error kRefused("connect: connection refused");

TEST(ResolveQueryOutcome, Rules) {
  const struct {
    const char* Name;
    Stream Streamed;
    // Written as {} in a row, it is a success: the stream ended without an error.
    Result<void> Res;
    const char* JobStatus;  // null: no job fetched (or it did not decode)
    const char* JobEvidences;
    bool StoppedWaiting;
    bool Fetches;  // what needsJobFetch says
    // Unset for the outcomes that count as success, which are a result document and a job still
    // running.
    std::optional<outcome::ErrorCategory> Category;
    // Signals give 128 plus their number, so 2 becomes 130 and 15 becomes 143; a network failure
    // gives 2 and the other failures here 1.
    int Code;
    std::string Evidences;  // the list the outcome shows; empty: not checked
  } cases[] = {
      // clang-format off
      {"result, even when the stream then broke", {kJob, true, {}, "", false, true, 0}, kRefused,
       nullptr, "", false, false, std::nullopt, 0, "[7]"},
      {"interrupt before any job id", {"", false, {"1"}, "", false, true, 2}, {},
       nullptr, "", false, false, outcome::ErrorCategory::Interrupted, 130, ""},
      {"interrupt by SIGTERM with a job still running", {kJob, false, {"1"}, "", false, true, 15}, {},
       "running", "[]", false, true, outcome::ErrorCategory::Interrupted, 143, "[1]"},
      {"interrupt with the job completed meanwhile", {kJob, false, {}, "", false, true, 2}, {},
       "completed", "[9]", false, true, std::nullopt, 0, "[9]"},
      {"interrupt goes before the stream's error", {kJob, false, {}, "boom", false, true, 2}, {},
       nullptr, "", false, true, outcome::ErrorCategory::Interrupted, 130, "[]"},
      {"error event, aborted, no recovery", {kJob, false, {"1"}, "boom", true, true, 0}, {},
       nullptr, "", false, false, outcome::ErrorCategory::Aborted, 1, "[1]"},
      {"error event, not aborted", {"", false, {}, "boom", false, true, 0}, {},
       nullptr, "", false, false, outcome::ErrorCategory::QueryFailed, 1, "[]"},
      {"error status, even with a job id", {kJob, false, {}, "", false, false, 0}, kStatus401,
       nullptr, "", false, false, outcome::ErrorCategory::Unauthorized, 1, ""},
      {"broken after the job id, job running with evidence of its own",
       {kJob, false, {"1"}, "", false, true, 0}, kRefused,
       "running", "[5,6]", false, true, outcome::ErrorCategory::StreamDisconnected, 1, "[5,6]"},
      {"job without evidence: the stream's fragments", {kJob, false, {"1", "2"}, "", false, true, 0}, {},
       "running", "[]", false, true, outcome::ErrorCategory::StreamDisconnected, 1, "[1,2]"},
      {"job not fetched: the stream's fragments", {kJob, false, {"1"}, "", false, true, 0}, kRefused,
       nullptr, "", false, true, outcome::ErrorCategory::StreamDisconnected, 1, "[1]"},
      {"job completed", {kJob, false, {}, "", false, true, 0}, kRefused,
       "completed", "[3]", false, true, std::nullopt, 0, "[3]"},
      {"job ended in error: its end with the fragments", {kJob, false, {"1"}, "", false, true, 0}, kRefused,
       "error", "[]", false, true, outcome::ErrorCategory::ResultUnavailable, 1, "[1]"},
      {"job aborted with evidence of its own", {kJob, false, {"1"}, "", false, true, 0}, kRefused,
       "aborted", "[4]", false, true, outcome::ErrorCategory::ResultUnavailable, 1, "[4]"},
      {"caller stopped waiting: still running, a success", {kJob, false, {"1"}, "", false, true, 0}, {},
       "running", "[]", true, true, std::nullopt, 0, "[1]"},
      {"clean end without anything", {"", false, {}, "", false, true, 0}, {},
       nullptr, "", false, false, outcome::ErrorCategory::QueryFailed, 1, ""},
      {"broken after an event, before a job id", {"", false, {}, "", false, true, 0}, kRefused,
       nullptr, "", false, false, outcome::ErrorCategory::QueryFailed, 1, ""},
      {"broken before any event", {}, kRefused,
       nullptr, "", false, false, outcome::ErrorCategory::Network, 2, ""},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StreamOutcome o = streamOf(c.Streamed);
    // Asked before the outcome is moved away below, and with the same error, as both functions
    // must judge the same end.
    EXPECT_EQ(needsJobFetch(o, c.Res), c.Fetches);
    // The two remaining inputs keep their defaults: command-line words and no refused record.
    const outcome::Outcome got = resolveQueryOutcome(
        std::move(o), c.Res, jobOf(c.JobStatus, c.JobEvidences), {"AAPL", c.StoppedWaiting});
    EXPECT_EQ(got.Category(), c.Category);
    EXPECT_EQ(got.ExitCode(), c.Code);
    // An empty string skips the check; a row that expects an empty list says "[]".
    if (c.Evidences.empty()) continue;
    // The document holds one type at a time, so at most one line below sets the view. If none does
    // it stays empty and the comparison fails. It points into memory that got keeps alive, which
    // also checks that the moved stream and job survive.
    std::string_view shown;
    if (const auto* r = std::get_if<outcome::ResultDocument>(&got.Doc)) shown = r->Evidences;
    if (const auto* p = std::get_if<outcome::PartialResult>(&got.Doc)) shown = p->SoFar.Evidences;
    if (const auto* s = std::get_if<outcome::StreamError>(&got.Doc)) shown = s->SoFar.Evidences;
    if (const auto* t = std::get_if<outcome::TerminalJob>(&got.Doc)) shown = t->Evidences;
    if (const auto* r = std::get_if<outcome::StillRunning>(&got.Doc)) shown = r->SoFar.Evidences;
    EXPECT_EQ(shown, c.Evidences);
  }
}

// A record of another job that the fetch after the stream refused is neither
// its result nor its evidence, whatever ended the stream.
TEST(ResolveQueryOutcome, ARecordOfAnotherJobIsNeverShown) {
  // One row for each way of reaching the refused record: only the signal changes the category,
  // while having stopped waiting makes no difference.
  const struct {
    const char* Name;
    int Signal;
    bool StoppedWaiting;
    outcome::ErrorCategory Category;
  } cases[] = {
      {"broken stream", 0, false, outcome::ErrorCategory::ServerError},
      {"after a signal", 2, false, outcome::ErrorCategory::Interrupted},
      {"caller stopped waiting", 0, true, outcome::ErrorCategory::ServerError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The refused record reaches the rules only as the id in OtherJob; the job itself is passed as
    // missing, as the fetch would leave it.
    const outcome::Outcome got = resolveQueryOutcome(
        streamOf({kJob, false, {"1"}, "", false, true, c.Signal}), kRefused, std::nullopt,
        {.Ticker = "AAPL",
         .StoppedWaiting = c.StoppedWaiting,
         .OtherJob = "fedcba9876543210fedcba9876543210"});
    EXPECT_EQ(got.Category(), c.Category);
    const auto* p = std::get_if<outcome::PartialResult>(&got.Doc);
    // Stops the case here, since the lines below dereference p.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->SoFar.Evidences, "[1]");
    EXPECT_EQ(p->SoFar.JobID, kJob);
    // The interrupted outcome uses its own text, which does not mention the other job, so only the
    // other two rows are checked for the quoted id.
    if (c.Signal == 0) {
      EXPECT_NE(p->Instruction.find("另一个 job 的记录（\"fedcba9876543210fedcba9876543210\"）"),
                std::string::npos)
          << p->Instruction;
    }
  }
}

// A result event the budget could not hold is not lost: the job is fetched,
// its result is the outcome; failing that, the instruction says what
// happened, and without a job id the query fails saying why.
TEST(ResolveQueryOutcome, ResultNotHeld) {
  // The job id decides whether a lost result can still be reached, and the job's status whether
  // the fetch brought it back.
  const struct {
    const char* Name;
    const char* JobID;
    const char* JobStatus;
    bool Fetches;
    std::optional<outcome::ErrorCategory> Category;
  } cases[] = {
      {"job fetched, completed: its result", kJob, "completed", true, std::nullopt},
      {"job not fetched: the way to it", kJob, nullptr, true,
       outcome::ErrorCategory::StreamDisconnected},
      {"no job id", "", nullptr, false, outcome::ErrorCategory::QueryFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Stream s;
    s.JobID = c.JobID;
    // The result event did arrive, although its content could not be kept.
    s.SawEvent = true;
    StreamOutcome o = streamOf(s);
    // 70 times 1048576 is 73400320, the byte count that the instruction is expected to print.
    o.ResultNotHeld = 70u << 20;
    EXPECT_EQ(needsJobFetch(o, {}), c.Fetches);
    const outcome::Outcome got =
        resolveQueryOutcome(std::move(o), {}, jobOf(c.JobStatus, "[9]"), {"AAPL", false});
    EXPECT_EQ(got.Category(), c.Category);
    std::string instruction;
    // With a job id the text comes from a partial result, without one from a plain error; both
    // contain the phrase checked below.
    if (const auto* p = std::get_if<outcome::PartialResult>(&got.Doc)) instruction = p->Instruction;
    if (const auto* a = std::get_if<outcome::AgentError>(&got.Doc)) instruction = a->Instruction;
    if (c.Category) {
      EXPECT_NE(instruction.find("结果事件（约 73400320 字节）超出内存上限"), std::string::npos)
          << instruction;
    } else {
      // Once the job supplies the result, the outcome is an ordinary result document and says
      // nothing of the event that was not kept.
      EXPECT_NE(std::get_if<outcome::ResultDocument>(&got.Doc), nullptr);
    }
  }
}

// The instructions that carry outside text: the error's text is cleaned.
TEST(ResolveQueryOutcome, InstructionsCleanTheErrorText) {
  // The escape byte must vanish from the printed text while the printable [2J after it stays, as
  // both expected documents show.
  const Result<void> res = Error("read stream: bad\x1b[2J byte");
  Stream s;
  s.SawEvent = true;
  EXPECT_EQ(
      outcome::JsonDocument(resolveQueryOutcome(streamOf(s), res, std::nullopt, {"AAPL", false})),
      "{\"command\":\"query\",\"error\":\"query_failed\",\"recoverable\":false,"
      "\"resume_command\":null,\"instruction\":\"服务端流在返回可用结果前以异常事件终止：read "
      "stream: bad[2J byte 原样重跑大概率复现；请检查查询或联系运维。\"}");
  // The same error with no event seen moves from query_failed to network, which is marked
  // recoverable; the error text is cleaned on this path too.
  s.SawEvent = false;
  EXPECT_EQ(
      outcome::JsonDocument(resolveQueryOutcome(streamOf(s), res, std::nullopt, {"AAPL", false})),
      "{\"command\":\"query\",\"error\":\"network\",\"recoverable\":true,"
      "\"resume_command\":null,\"instruction\":\"连不上服务端或请求超时：read stream: "
      "bad[2J byte 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。\"}");
}

}  // namespace
}  // namespace velmar::query
