// Reading a whole file into memory with a bound on its size, refusing what is
// no regular file (a FIFO or a device would block or never end).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/error.h"

namespace velmar::platform {

// The detail of ReadWholeFile's errors, for callers that word them their own
// way.
struct FileReadFailure {
  enum class Kind {
    System,      // a call failed: Op with Errno (a folder: "read" with EISDIR)
    NotRegular,  // not a regular file after following links
    TooLarge,    // more than the bound
  };
  Kind What = Kind::System;
  std::string Op;  // "open", "stat" or "read" (System only)
  int Errno = 0;   // (System only)
};

// The content of the file at path, read whole; nullopt when it does not
// exist. The open never blocks and only a regular file of at most maxBytes
// is read (checked before the read and again while it runs, as the file may
// grow). Errors, each with a FileReadFailure detail:
//   "cannot <op> <path>: <the system's reason>" (System)
//   "cannot read <path>: not a regular file" (NotRegular)
//   "cannot read <path>: larger than <maxBytes> bytes" (TooLarge)
Result<std::optional<std::string>> ReadWholeFile(const std::string& path, size_t maxBytes);

// The same for a file already open on fd (which stays open), read from its
// start whatever its offset; path only names it in the errors, and a failed
// seek is a System failure with Op "seek".
Result<std::string> ReadOpenFile(int fd, const std::string& path, size_t maxBytes);

}  // namespace velmar::platform
