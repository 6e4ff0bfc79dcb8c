// The journal's start and end lines of one command or call.
#include "jobs/journal_call.h"

#include "service/endpoint.h"

namespace velmar::jobs {

// env is held by reference and next as a bare pointer, so both must outlive this object.
CallJournal::CallJournal(const platform::Environment& env, service::DebugTrace debug,
                         CallJournalEntry entry, ProgressSink* next, const platform::Clock& clock)
    : journal_(env, debug, clock), env_(env), entry_(std::move(entry)), next_(next) {}

void CallJournal::Report(const Progress& p) {
  if (!started_ && !p.JobID.empty()) {
    // Set before the write, so later steps that carry the same id add no second start line, even
    // when the first write failed.
    started_ = true;
    journal_.Started(entry_.Ticker, entry_.Question, service::Endpoint(entry_.Server, env_),
                     p.JobID);
  }
  if (next_ != nullptr) next_->Report(p);
}

void CallJournal::End(const outcome::Outcome& o) const { journal_.Ended(entry_.Ticker, o); }

}  // namespace velmar::jobs
