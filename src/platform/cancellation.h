// Cancellation of a request or stream from another thread: a flag plus a
// descriptor that becomes readable on Cancel, so a blocked transfer wakes.
#pragma once

#include <atomic>

#include "platform/error.h"

namespace velmar::platform {

// The error a cancelled request or stream ends with ("context canceled").
const platform::Error& CanceledError();

// A cancellation that another thread may trigger at any moment. Cancelling
// wakes a request blocked on the network within a few milliseconds.
class Cancellation {
 public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;
  void Cancel();
  bool Canceled() const { return canceled_.load(); }
  // Used by the transport: a descriptor that becomes readable on Cancel.
  int WakeFd() const { return pipe_[0]; }

 private:
  std::atomic<bool> canceled_{false};
  int pipe_[2] = {-1, -1};
};

}  // namespace velmar::platform
