/*
 * Pins how journal text becomes a list of jobs and which path the journal is given. Two helpers
 * build single JSON lines, one for a job's start and one for its end, and the first test joins,
 * cuts and damages them before handing the text to ParseJournal. Each entry that comes back is
 * flattened to one string, so a single comparison covers order, count and fields. The second test
 * feeds small environment maps to JournalPath.
 */
#include "service/journal.h"

#include <gtest/gtest.h>

namespace velmar::service {
namespace {

// Carries no status or evidence, so the "started" and -1 expected for such a job are supplied by
// the parser. The arguments go in without JSON escaping, so keep them free of quotes and
// backslashes.
std::string start(const std::string& job, const std::string& ticker = "AAPL") {
  return R"({"time":"2026-01-01T00:00:00Z","ticker":")" + ticker +
         R"(","question":"q","server":"https://s","job_id":")" + job + "\"}\n";
}
// The ticker is fixed at AAPL, so pair it with a start that uses the default ticker. The category
// is the same for every status, even "completed".
std::string end(const std::string& job, const std::string& status, int evidence) {
  return R"({"time":"2026-01-01T00:01:00Z","ticker":"AAPL","job_id":")" + job + R"(","status":")" +
         status + R"(","evidence":)" + std::to_string(evidence) +
         R"(,"category":"stream_disconnected"})" + "\n";
}

TEST(ParseJournal, NewestFirstLatestEndDamagedSkipped) {
  // Lines with one job id fold into one entry: a start, a partial end and a completed end give
  // just "a AAPL completed 3". The damaged text surrounds one good line with broken JSON, an
  // array, a stray byte, an object lacking most members and a line cut inside its timestamp; only
  // the good line may come back.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;  // "<job> <ticker> <status> <evidence>"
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
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& e : ParseJournal(c.text)) {
      // Evidence -1 marks a job without an end line, which keeps it apart from the 0 of a job that
      // ended with none.
      got.push_back(e.JobID + " " + e.Ticker + " " + e.Status + " " + std::to_string(e.Evidence));
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(JournalPath, StateHomeThenHome) {
  // A relative XDG_STATE_HOME counts as unset and HOME decides; with neither variable the path is
  // empty.
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"state home", {{"XDG_STATE_HOME", "/s"}, {"HOME", "/h"}}, "/s/velmar/jobs.jsonl"},
      {"relative state home ignored",
       {{"XDG_STATE_HOME", "s"}, {"HOME", "/h"}},
       "/h/.local/state/velmar/jobs.jsonl"},
      {"home", {{"HOME", "/h"}}, "/h/.local/state/velmar/jobs.jsonl"},
      {"neither", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JournalPath(platform::MapEnvironment(c.env)), c.want);
  }
}

}  // namespace
}  // namespace velmar::service
