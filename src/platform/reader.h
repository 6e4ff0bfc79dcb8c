// Line readers handed to the operations that read a stream of lines (the
// MCP server's requests), so they run on a string in a test.
#pragma once

#include <string>

namespace velmar::platform {

class LineReader {
 public:
  virtual ~LineReader() = default;
  // The next line without its line feed; false at the end of the input or
  // on a read error. A last line without a line feed is still returned.
  // A line longer than the limit comes back as its first limit + 1 bytes,
  // the rest of it read and dropped, so that the reader never holds more.
  virtual bool ReadLine(std::string* line) = 0;
  // Sets the limit; none at first.
  void Limit(size_t maxBytes) { max_ = maxBytes; }

 protected:
  size_t max_ = std::string::npos - 1;
};

// Reads lines from a file descriptor, blocking until a whole line is in.
class FdLineReader : public LineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}
  bool ReadLine(std::string* line) override;

 private:
  int fd_;
  // Reads and drops input up to the next line feed; what follows it stays.
  void skipLine();

  std::string buf_;
  size_t scanned_ = 0;  // bytes of buf_ known to hold no line feed
  bool eof_ = false;
};

// Reads lines from a text held in memory.
class StringLineReader : public LineReader {
 public:
  explicit StringLineReader(std::string text) : text_(std::move(text)) {}
  bool ReadLine(std::string* line) override;

 private:
  std::string text_;
  size_t pos_ = 0;
};

}  // namespace velmar::platform
