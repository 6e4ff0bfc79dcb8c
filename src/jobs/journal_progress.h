// The journal's start line of a query, written once the service names the
// job, whichever command or call runs the query.
#pragma once

#include <string>

#include "jobs/journal.h"
#include "jobs/progress.h"

namespace velmar::jobs {

// Writes the start line the first time a step names the job, and hands
// every step on to next, if any.
class JournalProgress : public ProgressSink {
 public:
  JournalProgress(const jobs::Journal& journal, std::string ticker, std::string question,
                  std::string server, ProgressSink* next)
      : journal_(journal),
        ticker_(std::move(ticker)),
        question_(std::move(question)),
        server_(std::move(server)),
        next_(next) {}

  void Report(const Progress& p) override;

 private:
  const jobs::Journal& journal_;
  std::string ticker_, question_, server_;
  ProgressSink* next_;
  bool started_ = false;
};

}  // namespace velmar::jobs
