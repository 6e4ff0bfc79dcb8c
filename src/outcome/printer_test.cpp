// The printer: each kind of outcome in both forms, with its exit code.
#include "outcome/printer.h"

#include <gtest/gtest.h>

#include "outcome/secrets.h"

namespace velmar::outcome {
namespace {

using platform::StringWriter;

// Feeds hand-built outcomes to PrintOutcome with two in-memory writers and compares both streams
// byte for byte, along with the returned exit code. One table covers the readable and JSON forms,
// and its loop also asks the outcome itself for its exit code and JsonDocument for its text, so
// that the three must agree. A debug-only death test covers a payload whose bytes nothing keeps.
// The last table checks masking after a secret has been registered, which has to happen before the
// first row is printed.
constexpr const char* kJob = "0123456789abcdef0123456789abcdef";
// Ends in the same id as kJob. Readable output gives this command and, for a detached or
// disconnected job, the form with " --wait" appended, so the expected texts are built from the
// constant instead of repeating it.
constexpr const char* kResume = "velmar result --ticker AAPL 0123456789abcdef0123456789abcdef";

// Takes the outcome by value, so a row can pass a bare payload or the result of literal(). The
// signal number reaches the exit code: 2 gives 130 and 15 gives 143.
Outcome interrupted(Outcome o, int signo) {
  o.Signal = signo;
  return o;
}

// The cases' views point into string literals.
Outcome literal(Outcome o) {
  // Evidences is a view, and a debug build stops when such a view is printed with no Keep set.
  // Rows that fill Evidences therefore go through here; rows without fragments can leave Keep
  // unset. Use it for string literals only, since it declares that the bytes outlive the outcome.
  o.Keep = Outcome::StaticText();
  return o;
}

TEST(PrintOutcome, EveryKindInBothForms) {
  const struct {
    const char* Name;
    // Fields left unset are part of what a row tests: a missing ResumeCommand prints as null in
    // JSON, missing Evidences print as [], and a stream error without a JobID drops the job_id key
    // altogether.
    Outcome O;
    bool Json;
    // 0 covers results, plain text and jobs still running, detached ones included; 1 covers ended
    // jobs, broken streams and stream errors; 2 is the network category. An interrupted wait gives
    // 128 plus the signal.
    int Code;
    std::string Out, Err;
  } cases[] = {
      {"terminal job, readable: outside text cleaned",
       TerminalJob{.Command = "result",
                   .Status = "abo\x1b[2Jrted",
                   .JobID = "j\r1",
                   .Message = "stop\nped"},
       false, 1, "（无证据）\n", "[velmar] job j 1 终态：abo[2Jrted（stop ped）\n"},
      {"terminal job, JSON",
       literal(TerminalJob{.Command = "query",
                           .Status = "error",
                           .JobID = "j1",
                           .Message = "boom",
                           .Evidences = "[{}]"}),
       true, 1,
       "{\n  \"command\": \"query\",\n  \"error\": \"result_unavailable\",\n"
       "  \"evidences\": [\n    {}\n  ],\n"
       "  \"instruction\": \"该 job 已到达终态（aborted/error，非 "
       "completed）。已附已采集的部分证据；确需完整结果请重跑原查询。\",\n"
       "  \"job_id\": \"j1\",\n  \"message\": \"boom\",\n  \"recoverable\": false,\n"
       "  \"resume_command\": null,\n  \"status\": \"error\"\n}\n",
       ""},
      {"stream disconnected, readable",
       literal(PartialResult{.Category = ErrorCategory::StreamDisconnected,
                             .SoFar = {.JobID = kJob, .Evidences = "[]", .ResumeCommand = kResume},
                             .Instruction = "i",
                             .Readable = "断了，已恢复 "}),
       false, 1, "（无证据）\n",
       std::string("\n[velmar] 断了，已恢复 0 条部分证据。\n[velmar] job_id: ") + kJob +
           "\n[velmar] 勿重跑原查询；用以下命令续取：\n[velmar]   " + kResume +
           "\n[velmar] 加 --wait 则等到 job 结束再取：\n[velmar]   " + kResume + " --wait\n"},
      {"wait interrupted, JSON names the result command",
       interrupted(literal(PartialResult{.Category = ErrorCategory::Interrupted,
                                         .SoFar = {.JobID = "x", .Evidences = "[]"},
                                         .Instruction = "i",
                                         .Readable = "r",
                                         .Command = "result"}),
                   2),
       true, 130,
       "{\n  \"command\": \"result\",\n  \"error\": \"interrupted\",\n  \"evidences\": [],\n"
       "  \"instruction\": \"i\",\n  \"job_id\": \"x\",\n  \"partial\": 0,\n"
       "  \"recoverable\": true,\n  \"resume_command\": null,\n  \"stats\": {}\n}\n",
       ""},
      {"detached, readable: the id alone on stdout, the next command on stderr",
       Detached{.JobID = kJob, .ResumeCommand = kResume}, false, 0, std::string(kJob) + "\n",
       std::string("[velmar] job 已提交，在服务端继续运行；等它结束并取结果：\n[velmar]   ") +
           kResume + " --wait\n"},
      {"detached, JSON", Detached{.JobID = "j\x1b"}, true, 0,
       "{\n  \"job_id\": \"j\\u001b\",\n  \"resume_command\": null,\n  \"status\": "
       "\"running\"\n}\n",
       ""},
      {"detached, readable: an odd id is cleaned and has no resume command",
       Detached{.JobID = "j\x1b[2J"}, false, 0, "j[2J\n", ""},
      {"interrupted by SIGTERM, JSON, empty list as []",
       interrupted(PartialResult{.Category = ErrorCategory::Interrupted,
                                 .SoFar = {.JobID = "x"},
                                 .Instruction = "i",
                                 .Readable = "r"},
                   15),
       true, 143,
       "{\n  \"command\": \"query\",\n  \"error\": \"interrupted\",\n  \"evidences\": [],\n"
       "  \"instruction\": \"i\",\n  \"job_id\": \"x\",\n  \"partial\": 0,\n"
       "  \"recoverable\": true,\n  \"resume_command\": null,\n  \"stats\": {}\n}\n",
       ""},
      {"aborted stream error, JSON, no job id key",
       literal(StreamError{
           .Aborted = true, .Message = "a<b", .SoFar = {.Evidences = "[1]"}, .Partial = 1}),
       true, 1,
       "{\n  \"command\": \"query\",\n  \"error\": \"aborted\",\n  \"evidences\": [\n    1\n  ],\n"
       "  \"instruction\": \"服务端在查询过程中报错（fail-loud）。已附已采集的部分证据。\",\n"
       "  \"message\": \"a\\u003cb\",\n  \"partial\": 1,\n  \"recoverable\": true,\n"
       "  \"resume_command\": null\n}\n",
       ""},
      {"stream error, readable, with job and resume",
       literal(StreamError{.Message = "bad\tthing",
                           .SoFar = {.JobID = kJob, .Evidences = "[]", .ResumeCommand = kResume}}),
       false, 1, "",
       std::string("[velmar] query 失败：bad thing\n[velmar] job_id: ") + kJob + "（重取：" +
           kResume + "）\n"},
      {"still running is a success",
       literal(StillRunning{.SoFar = {.JobID = kJob, .Evidences = "[]", .ResumeCommand = kResume},
                            .Instruction = "稍后再取"}),
       true, 0,
       std::string("{\n  \"command\": \"query\",\n  \"evidences\": [],\n  \"instruction\": "
                   "\"稍后再取\",\n  \"job_id\": \"") +
           kJob + "\",\n  \"partial\": 0,\n  \"recoverable\": true,\n  \"resume_command\": \"" +
           kResume + "\",\n  \"stats\": {},\n  \"status\": \"running\"\n}\n",
       ""},
      {"result document, JSON", literal(ResultDocument{.JobID = "j", .Evidences = "[]"}), true, 0,
       "{\n  \"job_id\": \"j\",\n  \"evidences\": [],\n  \"stats\": {}\n}\n", ""},
      {"plain text in JSON mode too", PlainText{.Text = "velmar v1\n"}, true, 0, "velmar v1\n", ""},
      {"network envelope exits 2",
       AgentError{.Command = "result", .Category = ErrorCategory::Network, .Instruction = "n"},
       true, 2,
       "{\"command\":\"result\",\"error\":\"network\",\"recoverable\":true,"
       "\"resume_command\":null,\"instruction\":\"n\"}\n",
       ""},
  };
  // By reference, because the same outcome is printed and then rendered again by JsonDocument;
  // printing must leave it intact.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StringWriter out, err;
    EXPECT_EQ(PrintOutcome(c.O, out, err, c.Json), c.Code);
    // Asked of the outcome directly, so the code a caller reads from it cannot drift from the one
    // the printer returns.
    EXPECT_EQ(c.O.ExitCode(), c.Code);
    EXPECT_EQ(out.Text(), c.Out);
    EXPECT_EQ(err.Text(), c.Err);
    // JsonDocument leaves off the final line feed, so it is added back before comparing. This
    // holds for plain text too: "velmar v1\n" must come back as "velmar v1".
    if (c.Json) {
      EXPECT_EQ(JsonDocument(c.O) + "\n", c.Out);
    }
  }
}

#ifndef NDEBUG
// A payload whose views point into bytes that nothing keeps is caught before
// it is printed: the bytes may be gone by then.
TEST(PrintOutcomeDeathTest, ViewsWithoutTheirBytesAreCaught) {
  std::string bytes = "[1]";
  // Plain assignment leaves Keep unset. The local string is still alive here, so the test relies
  // on the missing Keep being noticed, not on reading freed memory.
  Outcome o = StillRunning{.SoFar = {.JobID = "j", .Evidences = bytes}};
  StringWriter out, err;
  // The statement runs in a child process, so its abort does not end the test run, and "Keep" is a
  // pattern that the child's stderr must match.
  EXPECT_DEATH((void)PrintOutcome(o, out, err, true), "Keep");
}
#endif

TEST(PrintOutcome, SecretsAreMaskedInTextsWrittenAsTheyCame) {
  // Held by the process from here on; no other test of this program uses it.
  RememberSecret("tk/Sec+r&9=zQ");
  // The rows spell the secret differently from how it was registered: with "\/" inside a JSON
  // string, and percent-encoded with upper-case (%2F) and lower-case (%2f) hex digits. A masker
  // that looked only for the raw bytes would pass the job id row and fail the others.
  const struct {
    const char* Name;
    Outcome O;
    bool Json;
    // The marker's own spelling shows the order of steps. Fragments are already JSON text and show
    // "<redacted>" as it is, while the job id is masked first and quoted afterwards, which escapes
    // the angle brackets.
    std::string Out;
  } cases[] = {
      {"result fragments, JSON escaped",
       literal(ResultDocument{.JobID = "j1",
                              .Evidences = R"([{"quote":"Bearer tk\/Sec+r&9=zQ"}])",
                              .Stats = R"({"note":"tk%2FSec%2Br%269%3DzQ"})"}),
       true,
       "{\n  \"job_id\": \"j1\",\n  \"evidences\": [\n    {\n      \"quote\": \"Bearer "
       "<redacted>\"\n    }\n  ],\n  \"stats\": {\n    \"note\": \"<redacted>\"\n  }\n}\n"},
      // The JSON writer escapes "<" and ">" in the strings it quotes.
      {"job id in JSON", Detached{.JobID = "tk/Sec+r&9=zQ"}, true,
       "{\n  \"job_id\": \"\\u003credacted\\u003e\",\n  \"resume_command\": null,\n  \"status\": "
       "\"running\"\n}\n"},
      {"plain text", PlainText{.Text = "https://h/l?t=tk%2fSec%2br%269%3dzQ\n"}, false,
       "https://h/l?t=<redacted>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    StringWriter out, err;
    (void)PrintOutcome(c.O, out, err, c.Json);
    EXPECT_EQ(out.Text(), c.Out);
    // No row here has a diagnostic, so anything on stderr is an error, also in the readable plain
    // text row.
    EXPECT_EQ(err.Text(), "");
  }
}

}  // namespace
}  // namespace velmar::outcome
