// Cancellation shared between threads: a flag plus a pipe whose read end
// becomes readable on Cancel, so a thread blocked in poll wakes at once.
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

Cancellation::~Cancellation() {
  for (int fd : pipe_) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

void Cancellation::Cancel() {
  if (canceled_.exchange(true)) {
    return;
  }
  if (pipe_[1] >= 0) {
    const char b = 'x';
    // One byte is enough: it is never read, so the descriptor stays readable.
    while (write(pipe_[1], &b, 1) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace velmar::platform
