// The journal's wiring for one command or MCP call: the start line once the
// service names the query's job, the end line from the call's outcome. The
// query command, the result command and the MCP server all write the
// journal through it.
#pragma once

#include <string>

#include "jobs/journal.h"
#include "jobs/progress.h"
#include "outcome/outcome.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "service/debug_trace.h"

namespace velmar::jobs {

// What the journal knows of a call: its ticker (trimmed), and for a query
// its question and the --server value that names its endpoint.
struct CallJournalEntry {
  std::string Ticker{};
  std::string Question{};
  std::string Server{};
};

// Writes the start line the first time a step names the job, and hands
// every step on to next, if any; End writes the end line of an outcome.
class CallJournal : public ProgressSink {
 public:
  CallJournal(const platform::Environment& env, service::DebugTrace debug, CallJournalEntry entry,
              ProgressSink* next = nullptr,
              const platform::Clock& clock = platform::MonotonicClock());

  void Report(const Progress& p) override;
  // The end line of the job that o ended, if o is such an end (see EndOf).
  void End(const outcome::Outcome& o) const;

 private:
  Journal journal_;
  const platform::Environment& env_;
  CallJournalEntry entry_;
  ProgressSink* next_;
  bool started_ = false;
};

}  // namespace velmar::jobs
