// The seam through which the entry point lends its interrupt handling to a
// command: armed while a query streams, until its output is written, and
// while `result --wait` waits for a job, so that Ctrl-C, SIGTERM or SIGHUP
// stops it, the check of a query's job is cut short, and the evidence so far
// is still printed.
#pragma once

#include "platform/cancellation.h"

namespace velmar::platform {

class Interrupts {
 public:
  virtual ~Interrupts() = default;
  // Cancelled by the first signal while armed: it stops the stream, or the
  // wait for a job. A child of Skip(). Lives as long as the process.
  virtual Cancellation& Stop() = 0;
  // The call's cancellation: cancelled by the second signal while armed, or
  // by the first once the stream is over, it stops everything the call
  // does, the check of the job after the stream among it. Lives as long as
  // the process.
  virtual Cancellation& Skip() = 0;
  // From now on signals are the query's: the first cancels Stop(), the
  // second Skip(), and any later one ends the process at once with 128 plus
  // its number.
  virtual void Arm() = 0;
  // The stream has ended; a first signal from now on cancels Skip() too.
  virtual void StreamOver() = 0;
  // The first signal that arrived while armed; 0: none yet.
  virtual int Received() = 0;
  // The output is written: ends the armed window and returns Received().
  // Without a signal the default behaviour is back; after one, a further
  // signal still ends the process at once.
  virtual int Disarm() = 0;
};

}  // namespace velmar::platform
