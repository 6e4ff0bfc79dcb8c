// File-descriptor writer: one write loop per call.
#include "platform/writer.h"

#include <unistd.h>

#include <cerrno>

namespace velmar::platform {

void FdWriter::Write(std::string_view text) {
  // The lock keeps a text whole even when a short write forces a second call.
  std::lock_guard<std::mutex> lock(mu_);
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_.store(true);
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace velmar::platform
