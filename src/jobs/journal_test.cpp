/*
 * Checks how journal text turns into one entry per job and how the journal's path follows from the
 * environment. Each test walks a table of named cases, and SCOPED_TRACE puts the case's name into
 * a failure. The input is text or a map held in memory, so no journal file is read or written.
 */
#include "jobs/journal.h"

#include <gtest/gtest.h>

#include <map>

namespace velmar::jobs {
namespace {

std::string start(const std::string& job, const std::string& ticker = "AAPL") {
  return R"({"time":"2026-01-01T00:00:00Z","ticker":")" + ticker +
         R"(","question":"q","server":"https://s","job_id":")" + job + "\"}\n";
}
// The category is the same for every status, even "completed"; the tests do not compare it.
std::string end(const std::string& job, const std::string& status, int evidence) {
  return R"({"time":"2026-01-01T00:01:00Z","ticker":"AAPL","job_id":")" + job + R"(","status":")" +
         status + R"(","evidence":)" + std::to_string(evidence) +
         R"(,"category":"stream_disconnected"})" + "\n";
}

// The damaged lines fail in different ways, among them broken JSON, an array instead of an object,
// a record with no time and a start line cut inside its time. The good line between them must
// still come through.
TEST(ParseJournal, NewestFirstLatestEndDamagedSkipped) {
  const struct {
    const char* Name;
    std::string Text;
    // An evidence of -1 means no end line was seen; 0, as for job z, is a count that an end line
    // gave.
    std::vector<std::string> Want;  // "<job> <ticker> <status> <evidence>"
  } cases[] = {
      {"empty", "", {}},
      {"start only", start("a"), {"a AAPL started -1"}},
      {"newest first", start("a") + start("b", "MSFT"), {"b MSFT started -1", "a AAPL started -1"}},
      {"later end wins",
       start("a") + end("a", "partial", 1) + end("a", "completed", 3),
       {"a AAPL completed 3"}},
      {"end without start", end("z", "failed", 0), {"z AAPL failed 0"}},
      {"damaged lines",
       "{\n" + start("a") + "[1]\n\xff\n{\"job_id\":\"x\"}\n" + start("b").substr(0, 20),
       {"a AAPL started -1"}},
      {"wrong types",
       R"({"time":1,"job_id":"a"})"
       "\n"
       R"({"time":"t","job_id":"b","evidence":"3"})",
       {}},
      {"no final newline", start("a").substr(0, start("a").size() - 1), {"a AAPL started -1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> got;
    for (const auto& e : ParseJournal(c.Text)) {
      got.push_back(e.JobID + " " + e.Ticker + " " + e.Status + " " + std::to_string(e.Evidence));
    }
    EXPECT_EQ(got, c.Want);
  }
}

TEST(JournalPath, StateHomeThenHome) {
  const struct {
    const char* Name;
    std::map<std::string, std::string> Env;
    std::string Want;
  } cases[] = {
      {"state home", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/velmar/jobs.jsonl"},
      {"relative state home ignored",
       {{"XDG_STATE_HOME", "s"}, {"HOME", "/h"}},
       "/h/.local/state/velmar/jobs.jsonl"},
      {"home", {{"HOME", "/h"}}, "/h/.local/state/velmar/jobs.jsonl"},
      {"neither", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(JournalPath(platform::MapEnvironment(c.Env)), c.Want);
  }
}

}  // namespace
}  // namespace velmar::jobs
