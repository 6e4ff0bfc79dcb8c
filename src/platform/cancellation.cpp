// Cancellation shared between threads: a flag plus a pipe, made when first
// asked for, whose read end becomes readable on Cancel, so a thread blocked
// in poll wakes at once; a child is woken with its parent through a fixed
// table of slots, which a signal handler can walk without a lock.
#include "platform/cancellation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velmar::platform {

const platform::Error& CanceledError() {
  static const platform::Error e("context canceled");
  return e;
}

Cancellation::Cancellation() = default;

int Cancellation::WakeFd() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (piped_) return readFd_.load();
  piped_ = true;
  int fds[2];
  // Without the pipe the transport still sees the flag on its next slice.
  if (pipe(fds) != 0) return -1;
  for (int fd : fds) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  readFd_.store(fds[0]);
  writeFd_.store(fds[1]);
  // A Cancel that came before the pipe found nothing to write to.
  if (Canceled()) wake();
  return fds[0];
}

Cancellation::Cancellation(Cancellation& parent) {
  parent_ = &parent;
  for (size_t i = 0; i < kWoken; ++i) {
    Cancellation* none = nullptr;
    if (parent.children_[i].compare_exchange_strong(none, this)) {
      slot_ = static_cast<int>(i);
      break;
    }
  }
}

Cancellation::~Cancellation() {
  if (slot_ >= 0) {
    parent_->children_[slot_].store(nullptr);
    // A Cancel of the parent that read the slot before it was cleared may
    // still be waking this one.
    while (parent_->waking_.load() != 0) {
    }
  }
  for (int fd : {readFd_.load(), writeFd_.load()}) {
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

void Cancellation::wake() const {
  const int fd = writeFd_.load();
  if (fd >= 0) {
    const char b = 'x';
    // One byte is enough: it is never read, so the descriptor stays readable.
    while (write(fd, &b, 1) < 0 && errno == EINTR) {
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
