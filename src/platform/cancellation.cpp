// Cancellation shared between threads: a flag plus a pipe whose read end
// becomes readable on Cancel, so a thread blocked in poll wakes at once; a
// child is woken with its parent through a fixed table of slots, which a
// signal handler can walk without a lock.
#include "platform/cancellation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmar::platform {

const platform::Error& CanceledError() {
  static const platform::Error e("context canceled");
  return e;
}

Cancellation::Cancellation() {
  if (pipe(pipe_) != 0) {
    // Without the pipe the transport still sees the flag on its next slice.
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  for (int fd : pipe_) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

Cancellation::Cancellation(Cancellation& parent) : Cancellation() {
  parent_ = &parent;
  for (size_t i = 0; i < kWoken; ++i) {
    Cancellation* none = nullptr;
    if (parent.children_[i].compare_exchange_strong(none, this)) {
      slot_ = static_cast<int>(i);
      break;
    }
  }
  // A parent cancelled before the slot was taken wakes nobody: its flag is
  // seen now.
  if (parent.Canceled()) wake();
}

Cancellation::~Cancellation() {
  if (slot_ >= 0) {
    parent_->children_[slot_].store(nullptr);
    // A Cancel of the parent that read the slot before it was cleared may
    // still be waking this one.
    while (parent_->waking_.load() != 0) {
    }
  }
  for (int fd : pipe_) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

bool Cancellation::Canceled() const {
  for (const Cancellation* c = this; c != nullptr; c = c->parent_) {
    if (c->canceled_.load()) return true;
  }
  return false;
}

void Cancellation::wake() {
  if (pipe_[1] >= 0) {
    const char b = 'x';
    // One byte is enough: it is never read, so the descriptor stays readable.
    while (write(pipe_[1], &b, 1) < 0 && errno == EINTR) {
    }
  }
}

void Cancellation::Cancel() {
  if (canceled_.exchange(true)) {
    return;
  }
  wake();
  waking_.fetch_add(1);
  for (auto& slot : children_) {
    if (Cancellation* child = slot.load()) child->Cancel();
  }
  waking_.fetch_sub(1);
}

}  // namespace velmar::platform
