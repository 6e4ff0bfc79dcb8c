// Line readers over a file descriptor and over a string.
#include "platform/reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmar::platform {

// Cuts input into lines, from a descriptor through a buffer or from a text by position. The
// descriptor reader serves lines from its buffer first and reads more only when no line feed is
// there, so bytes after a line wait for the next call. Over-long lines are cut to limit + 1 bytes,
// and skipLine drops the rest up to the line feed.
bool FdLineReader::ReadLine(std::string* line) {
  for (;;) {
    size_t nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      line->assign(buf_, 0, std::min(nl, max_ + 1));
      buf_.erase(0, nl + 1);
      scanned_ = 0;
      return true;
    }
    scanned_ = buf_.size();
    if (buf_.size() > max_) {
      line->assign(buf_, 0, max_ + 1);
      buf_.clear();
      // The buffer must be empty before skipLine, which refills it only if it finds a line feed.
      scanned_ = 0;
      skipLine();
      return true;
    }
    if (eof_) {
      if (buf_.empty()) return false;
      *line = std::move(buf_);
      buf_.clear();
      scanned_ = 0;
      return true;
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

void FdLineReader::skipLine() {
  char chunk[65536];
  while (!eof_) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return;
    }
    const char* begin = chunk;
    const char* end = chunk + n;
    const char* nl = std::find(begin, end, '\n');
    if (nl != end) {
      buf_.assign(nl + 1, end);
      return;
    }
  }
}

bool StringLineReader::ReadLine(std::string* line) {
  if (pos_ >= text_.size()) return false;
  size_t nl = text_.find('\n', pos_);
  if (nl == std::string::npos) nl = text_.size();
  line->assign(text_, pos_, std::min(nl - pos_, max_ + 1));
  // Without a final line feed this lands past the end, so the next call returns false.
  pos_ = nl + 1;
  return true;
}

}  // namespace velmar::platform
