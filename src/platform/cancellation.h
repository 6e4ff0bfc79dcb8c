// Cancellation of a request or stream from another thread: a flag plus a
// descriptor that becomes readable on Cancel, so a blocked transfer wakes. A
// cancellation may have a parent: cancelling the parent cancels it too,
// never the other way round, so one call's cancellation has children for
// its stream, its follow of a job and its wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/error.h"

namespace velmar::platform {

// The error a cancelled request or stream ends with ("context canceled").
const platform::Error& CanceledError();

// A cancellation that another thread, or a signal handler, may trigger at
// any moment. Cancelling wakes a request blocked on the network within a few
// milliseconds, and so does cancelling any of its ancestors.
class Cancellation {
 public:
  Cancellation();
  // A child of parent, which must outlive it: cancelled whenever parent is
  // (also when parent was cancelled before this was made); its own Cancel
  // leaves parent alone.
  explicit Cancellation(Cancellation& parent);
  ~Cancellation();
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // Cancels this and all its descendants. Async-signal-safe: atomics and
  // one write() per cancellation.
  void Cancel();
  // Whether this or any ancestor was cancelled.
  bool Canceled() const;
  // Used by the transport: a descriptor that becomes readable on Cancel,
  // of this or of an ancestor; -1 when none could be made. Made on the
  // first call, so that a cancellation nobody waits on holds no descriptor.
  int WakeFd() const;

 private:
  // Children to wake at once; a child beyond these still sees the
  // ancestor's flag through Canceled(), on the transport's next slice.
  static constexpr size_t kWoken = 8;

  void wake() const;

  std::atomic<bool> canceled_{false};
  mutable std::mutex mu_;                // the making of the pipe
  mutable bool piped_ = false;           // WakeFd was called; guarded by mu_
  mutable std::atomic<int> readFd_{-1};  // the pipe, once made
  mutable std::atomic<int> writeFd_{-1};
  Cancellation* parent_ = nullptr;
  int slot_ = -1;  // this child's place in parent_->children_; -1: none
  std::atomic<Cancellation*> children_[kWoken] = {};
  // Cancel calls that are reading children_: a child leaves only once none is.
  std::atomic<int> waking_{0};
};

}  // namespace velmar::platform
