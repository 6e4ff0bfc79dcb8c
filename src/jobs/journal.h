// The local job journal: a line of JSON for every job a query started and
// for every end of one that velmar saw, so that `velmar jobs` and
// `result --last` find past jobs again. Writing it never changes a
// command's output or exit code; a failure shows only on the debug trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "service/debug_trace.h"

namespace velmar::jobs {

// Jobs kept when the journal is compacted; it is compacted once it holds more.
inline constexpr size_t kJournalJobs = 1000;
// A question is kept up to this many code points.
inline constexpr size_t kJournalQuestionRunes = 200;

// One job as the journal knows it: its start and its latest end.
struct JournalEntry {
  std::string Time;  // UTC, "2026-12-18T03:47:05Z": the job's first line
  std::string Ticker;
  std::string Question;  // cut to kJournalQuestionRunes; empty when velmar did not start it
  std::string Server;    // without user information
  std::string JobID;
  std::string Status;     // "completed", "partial", "interrupted", "failed"; "started": no end seen
  int64_t Evidence = -1;  // evidence count at the end; -1: no end seen
  std::string Category;   // the failure's category at the end; empty for none
};

// $XDG_STATE_HOME/velmar/jobs.jsonl (an absolute XDG_STATE_HOME only), else
// $HOME/.local/state/velmar/jobs.jsonl; empty when neither is known.
std::string JournalPath(const platform::Environment& env);

// Whether VELMAR_NO_HISTORY turns the journal off: set to anything but "",
// "0" or "false".
bool HistoryOff(const platform::Environment& env);

// The entries of a journal's text, newest first (by the job's first line);
// a line that is not a journal record is skipped, a later end line of a job
// replaces an earlier one.
std::vector<JournalEntry> ParseJournal(std::string_view text);

// The journal at path: nullopt when there is none.
platform::Result<std::optional<std::vector<JournalEntry>>> ReadJournal(const std::string& path);

// The status, evidence count and category an outcome records as the end of
// its job, with the job; nullopt for an outcome that is no end of a job (a
// job still running or detached, a failure before or beside it).
struct JobEnd {
  std::string JobID;
  std::string Status;
  int64_t Evidence = 0;
  std::string Category;
};
std::optional<JobEnd> EndOf(const outcome::Outcome& o);

// Writes the journal of one command. Every failure goes to the debug trace
// and nowhere else.
class Journal {
 public:
  // Off when HistoryOff(env) or JournalPath(env) is empty.
  Journal(const platform::Environment& env, service::DebugTrace debug,
          const platform::Clock& clock = platform::MonotonicClock());

  // A query's job was named: its start line. Compacts the journal when it
  // holds more than kJournalJobs jobs.
  void Started(std::string_view ticker, std::string_view question, std::string_view server,
               std::string_view jobID) const;
  // The end line of the job of ticker that o ended, if o is such an end.
  void Ended(std::string_view ticker, const outcome::Outcome& o) const;

 private:
  void append(const std::string& line) const;
  void compact() const;

  std::string path_;  // empty: off
  service::DebugTrace debug_;
  const platform::Clock* clock_;
};

// A journal time ("2026-12-18T03:47:05Z") in the local time zone as
// "2026-12-18 11:47"; the text unchanged when it is not such a time.
std::string LocalJournalTime(const std::string& utc);

}  // namespace velmar::jobs
