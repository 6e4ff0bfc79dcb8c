// The journal's start line of a query.
#include "jobs/journal_progress.h"

namespace velmar::jobs {

void JournalProgress::Report(const Progress& p) {
  if (!started_ && !p.JobID.empty()) {
    started_ = true;
    journal_.Started(ticker_, question_, server_, p.JobID);
  }
  if (next_ != nullptr) next_->Report(p);
}

}  // namespace velmar::jobs
