// Bounded reads of whole regular files (see whole_file.h).
#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmar::platform {
namespace {

// Reads a regular file into a string, holding it to the byte limit twice: against the size fstat
// reports and against the bytes really collected. ReadWholeFile opens and closes the descriptor
// and leaves type, size and content to ReadOpenFile, which never closes it. Each failure becomes
// an Error with a readable message and a FileReadFailure detail; errno is passed by value, so
// building the message cannot change it.
Error systemFailure(const char* op, const std::string& path, int errnum) {
  return Error::WithDetail(
      std::string("cannot ") + op + " " + path + ": " + std::strerror(errnum),
      FileReadFailure{.What = FileReadFailure::Kind::System, .Op = op, .Errno = errnum});
}

Error tooLarge(const std::string& path, size_t maxBytes) {
  return Error::WithDetail(
      "cannot read " + path + ": larger than " + std::to_string(maxBytes) + " bytes",
      FileReadFailure{.What = FileReadFailure::Kind::TooLarge, .Op = "", .Errno = 0});
}

}  // namespace

Result<std::string> ReadOpenFile(int fd, const std::string& path, size_t maxBytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemFailure("stat", path, errno);
  // A folder opens for reading; reading it fails as read(2) would.
  if (S_ISDIR(st.st_mode)) return systemFailure("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) {
    return Error::WithDetail(
        "cannot read " + path + ": not a regular file",
        FileReadFailure{.What = FileReadFailure::Kind::NotRegular, .Op = "", .Errno = 0});
  }
  // A size of 0 proves nothing, since files under /proc report it and still have content; the loop
  // below counts what arrives.
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
    return tooLarge(path, maxBytes);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return systemFailure("seek", path, errno);
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemFailure("read", path, errno);
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
    // Checked after the append, so data can pass the limit by at most one buffer before it is
    // refused.
    if (data.size() > maxBytes) return tooLarge(path, maxBytes);
  }
}

Result<std::optional<std::string>> ReadWholeFile(const std::string& path, size_t maxBytes) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat could
  // refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return systemFailure("open", path, errno);
  }
  auto data = ReadOpenFile(fd, path, maxBytes);
  ::close(fd);
  if (!data) return data.error();
  return std::optional<std::string>(std::move(*data));
}

}  // namespace velmar::platform
