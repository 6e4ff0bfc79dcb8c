// The journal's start line of a query, written once the service names the
// job, whichever command or call runs the query.
#pragma once

#include <string>

#include "query/progress.h"
#include "service/journal.h"

namespace velmar::query {

// Writes the start line the first time a step names the job, and hands
// every step on to next, if any.
class JournalProgress : public ProgressSink {
 public:
  JournalProgress(const service::Journal& journal, std::string ticker, std::string question,
                  std::string server, ProgressSink* next)
      : journal_(journal),
        ticker_(std::move(ticker)),
        question_(std::move(question)),
        server_(std::move(server)),
        next_(next) {}

  void Report(const Progress& p) override;

 private:
  const service::Journal& journal_;
  std::string ticker_, question_, server_;
  ProgressSink* next_;
  bool started_ = false;
};

}  // namespace velmar::query
