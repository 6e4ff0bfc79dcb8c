// Text writers handed to every printing operation. Each Write call puts its
// whole text out at once, so two threads sharing a writer never split a line.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace velmar::platform {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes text whole. A failure does not stop later writes; Failed tells.
  virtual void Write(std::string_view text) = 0;
  // Whether any write so far has failed.
  virtual bool Failed() const { return false; }
};

// Writes straight to a file descriptor (unbuffered), retrying short writes and
// EINTR until the text is out or the descriptor fails. Callers hand it large
// pieces: each call costs at least one system call.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view text) override;
  // Whether a write has failed, and the errno of the first failure.
  bool Failed() const override { return failedErrno_.load() != 0; }
  int FailedErrno() const { return failedErrno_.load(); }

 private:
  int fd_;
  std::mutex mu_;
  std::atomic<int> failedErrno_{0};
};

// Collects text in memory; safe to share between threads.
class StringWriter : public Writer {
 public:
  void Write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(text);
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace velmar::platform
