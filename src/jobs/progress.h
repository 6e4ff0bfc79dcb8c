// What a streaming query and a wait for a job report while they run, as typed
// events, and the one interface that every consumer of them (the stderr
// lines, a terminal's status line, an MCP host) implements. Nothing is handed
// on as text to be read back.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "outcome/clean_text.h"

namespace velmar::jobs {

// One step of a query or of a wait for its job, with what is known at that
// point. The views are valid only during the Report call that carries them;
// what is shown of outside text is clean text, made by the gate.
struct Progress {
  enum class Kind {
    Accepted,    // the service named the job: JobID is set from here on
    Phase,       // a progress event of the stream: Phase and Note
    Evidence,    // an evidence fragment was kept: Evidences counts it
    Recovering,  // the stream is over; the job's record is being fetched
    Waiting,     // a poll of a wait for the job: Status, or Failure and Retry
  };
  Kind What = Kind::Phase;
  outcome::CleanText Phase;  // Kind::Phase: may be empty
  // Kind::Phase: the phase as the service sent it, not cleaned: what tells
  // one phase from the next (byte for byte), never shown.
  std::string_view Received;
  outcome::CleanText Note;  // Kind::Phase: may be empty
  std::string_view JobID;   // as the service sent it, not cleaned; empty until named
  size_t Evidences = 0;     // fragments kept so far; Kind::Waiting: of the latest record
  size_t Dropped = 0;       // fragments dropped so far (memory budget)
  // Kind::Waiting: the record's status as sent (not cleaned), empty after a
  // failed poll; why the poll failed, empty after a record; which
  // retry comes next after a failure (0: not counted); how long the wait
  // has lasted.
  std::string_view Status;
  outcome::CleanText Failure;
  int Retry = 0;
  std::chrono::seconds Elapsed{0};
};

// A consumer of a query's or a wait's progress. Report is called on the
// call's thread, in the order the stream and the polls brought the events;
// it must not block for long, as the stream waits for it.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Report(const Progress& p) = 0;
};

}  // namespace velmar::jobs
