// Appends and locked rewrites of a shared file of lines (see line_file.h).
#include "platform/line_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/whole_file.h"

namespace velmar::platform {
namespace {

// Reads errno, so it must be called before any other system call can overwrite it.
Error sysError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

// Closes a descriptor when it goes out of scope; the lock on it goes too.
class Fd {
 public:
  // Takes ownership of the descriptor. A negative one from a failed open is accepted and never
  // closed.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A signal can interrupt a blocking flock; that is no failure, so the wait starts again.
int lockRetrying(int fd, int how) {
  int rc = 0;
  do {
    rc = ::flock(fd, how);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<void> MakePrivateDirs(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("not a folder: " + dir);
  }
  const size_t slash = dir.find_last_of('/');
  // Stops the recursion at a name without a slash or directly under the root. For "a/b/c" it makes
  // "a", then "a/b", then the folder itself.
  if (slash != std::string::npos && slash > 0) {
    if (auto r = MakePrivateDirs(dir.substr(0, slash)); !r) return r;
  }
  // Another process may have created the folder since the stat above, so EEXIST counts as success.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return sysError("cannot create", dir);
  return {};
}

Result<void> AppendLine(const std::string& path, std::string_view line) {
  if (line.empty() || line.back() != '\n' || line.size() > kMaxAppendLine) {
    return Error("line too long or unterminated for " + path);
  }
  // A rewrite renames a new file over path between our open and our lock;
  // then the line must go to the new one, so open again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) return sysError("cannot open", path);
    if (lockRetrying(fd.get(), LOCK_SH) != 0) return sysError("cannot lock", path);
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) != 0) return sysError("cannot stat", path);
    // Device and inode together identify a file. A difference, or a path that is gone, means the
    // locked file is no longer the one in place; continue closes it, which drops the lock.
    if (::stat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
        opened.st_dev != named.st_dev) {
      continue;
    }
    ssize_t n = 0;
    // An interrupted write that returns -1 has written nothing, so repeating it cannot duplicate
    // the line.
    do {
      n = ::write(fd.get(), line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return sysError("cannot write", path);
    // The rest is not sent in a second write, since another process's line could land in between.
    if (static_cast<size_t>(n) != line.size()) return Error("short write to " + path);
    return {};
  }
  return Error("file kept being replaced: " + path);
}

Result<void> RewriteLocked(
    const std::string& path, size_t maxBytes,
    const std::function<std::optional<std::string>(std::string_view)>& rewrite) {
  Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) {
    // Opened without O_CREAT, so a missing file is a success and rewrite is never called.
    if (errno == ENOENT) return {};
    return sysError("cannot open", path);
  }
  if (lockRetrying(fd.get(), LOCK_EX) != 0) return sysError("cannot lock", path);
  auto text = ReadOpenFile(fd.get(), path, maxBytes);
  if (!text) return text.error();
  std::optional<std::string> next = rewrite(*text);
  if (!next) return {};
  // The process id keeps processes apart, and staying in the same folder keeps the rename within
  // one file system.
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return sysError("cannot create", tmp);
  size_t done = 0;
  // Partial writes are fine here, unlike in AppendLine, because nobody reads the temporary file
  // before the rename.
  while (done < next->size()) {
    const ssize_t n = ::write(out.get(), next->data() + done, next->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error is built before unlink, which may change errno.
      Error e = sysError("cannot write", tmp);
      ::unlink(tmp.c_str());
      return e;
    }
    done += static_cast<size_t>(n);
  }
  // The content is flushed to disk before the rename, so path does not come to name a file whose
  // data could still be lost in a crash.
  if (::fsync(out.get()) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    Error e = sysError("cannot replace", path);
    ::unlink(tmp.c_str());
    return e;
  }
  // The lock on the old file is released only now, after the rename, so an appender that waited
  // for it sees a different inode and opens path again.
  return {};
}

}  // namespace velmar::platform
