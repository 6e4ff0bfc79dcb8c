// The seam through which the entry point lends its interrupt handling to a
// command: armed only while a query streams or `result --wait` waits for a
// job, so that Ctrl-C or SIGTERM stops it and the evidence so far is still
// printed.
#pragma once

#include "client/cancellation.h"

namespace velmar::cmd {

class Interrupts {
 public:
  virtual ~Interrupts() = default;
  // The cancellation that the first SIGINT or SIGTERM triggers while armed;
  // it lives as long as the process.
  virtual client::Cancellation& Stop() = 0;
  // From now on the first SIGINT or SIGTERM cancels Stop() instead of ending
  // the process; any later one ends the process at once with 128+signal.
  virtual void Arm() = 0;
  // Ends the armed window and returns the signal that arrived in it (0:
  // none). Without one the default behaviour is back; after one, a further
  // signal still ends the process at once.
  virtual int Disarm() = 0;
};

}  // namespace velmar::cmd
