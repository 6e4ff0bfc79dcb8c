// How long an MCP query call waits: a thread that cancels the call's wait
// (the child of its cancellation that its stream and follow run on) once the
// call has waited long enough and the job it started is known.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/deadline.h"

namespace velmar::mcp {

// Cancels stop, the call's wait, once the wait is over and its job id is
// known; until then the query goes on. The wait is over answerTime before
// the call's deadline, which leaves the answer (the fetch of the job) that
// time. An unbounded deadline never stops it.
class WaitLimit {
 public:
  WaitLimit(platform::Cancellation& stop, const platform::Deadline& deadline,
            std::chrono::milliseconds answerTime = std::chrono::milliseconds(0));
  ~WaitLimit();
  WaitLimit(const WaitLimit&) = delete;
  WaitLimit& operator=(const WaitLimit&) = delete;

  // The stream has named its job.
  void jobKnown();
  // Ends the wait; the query is over.
  void finish();

 private:
  void run(platform::Clock::TimePoint deadline);

  platform::Cancellation& stop_;
  const platform::Clock* clock_;  // the deadline's; null when unbounded
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool jobKnown_ = false;
  std::thread thread_;  // last: starts after everything above is ready
};

}  // namespace velmar::mcp
