// A scripted HTTP peer on 127.0.0.1 for the transport's tests and benchmark:
// every accepted connection runs a script on the server's own thread, which
// reads requests and writes exact bytes. Every wait is bounded and ends when
// the server is destroyed, so a faulty client cannot hang a test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/fake_clock.h"

namespace velmar::client::loopback {

// A one-shot signal between a test and a script.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True when opened within limit.
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A whole HTTP/1.1 reply with Content-Length; extra holds header lines, each
// ending in CR LF.
inline std::string HTTPReply(const std::string& statusLine, const std::string& body,
                             const std::string& extra = "") {
  return "HTTP/1.1 " + statusLine + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

// One chunk of a chunked body.
inline std::string Chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

class ScriptServer;

// One accepted connection, as seen by a script.
class Conn {
 public:
  Conn(int fd, ScriptServer& server) : fd_(fd), server_(server) {}
  ~Conn() { Close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads one request (head and Content-Length body) and records it; empty
  // when the peer closed or the server stopped first.
  std::string ReadRequest();
  void Send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), kSendFlags);
      if (n <= 0) {
        return;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Waits for the peer to close; false when limit passed or the server stopped.
  bool AwaitClose(std::chrono::milliseconds limit);
  // Ends the connection with a reset instead of an orderly close.
  void Reset() {
    if (fd_ < 0) {
      return;
    }
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
#ifdef MSG_NOSIGNAL
  static constexpr int kSendFlags = MSG_NOSIGNAL;
#else
  static constexpr int kSendFlags = 0;
#endif
  // Waits up to 50 ms for input; false when none came.
  bool readable() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }
  int fd_;
  ScriptServer& server_;
  std::string buffered_;
};

class ScriptServer {
 public:
  using Script = std::function<void(Conn&)>;

  explicit ScriptServer(Script script) : script_(std::move(script)) {
    std::signal(SIGPIPE, SIG_IGN);
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0) {
      std::perror("loopback server");
      std::abort();
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  int Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool Stopping() const { return stop_.load(); }
  // Every request read so far, in arrival order.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void Record(std::string request) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(std::move(request));
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) {
        continue;
      }
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) {
        continue;
      }
#ifdef SO_NOSIGPIPE
      int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
      Conn c(fd, *this);
      script_(c);
    }
  }
  Script script_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

inline std::string Conn::ReadRequest() {
  size_t headEnd = std::string::npos;
  size_t want = std::string::npos;
  while (!server_.Stopping()) {
    if (headEnd == std::string::npos) {
      headEnd = buffered_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        headEnd += 4;
        size_t bodyLen = 0;
        std::string head = buffered_.substr(0, headEnd);
        for (std::string_view name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
          size_t at = head.find(name);
          if (at != std::string::npos) {
            bodyLen = std::stoul(head.substr(at + name.size()));
          }
        }
        want = headEnd + bodyLen;
      }
    }
    if (want != std::string::npos && buffered_.size() >= want) {
      std::string req = buffered_.substr(0, want);
      buffered_.erase(0, want);
      server_.Record(req);
      return req;
    }
    if (!readable()) {
      continue;
    }
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      return "";
    }
    buffered_.append(buf, static_cast<size_t>(n));
  }
  return "";
}

inline bool Conn::AwaitClose(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!server_.Stopping() && std::chrono::steady_clock::now() < until) {
    if (!readable()) {
      continue;
    }
    char buf[4096];
    if (::recv(fd_, buf, sizeof buf, 0) <= 0) {
      return true;
    }
  }
  return false;
}

// Moves clock on by step after each short wait for the peer to close the
// connection, for at most a hundred steps (a few seconds of real time), so
// that a limit measured on clock ends the peer's request, while one measured
// on real time would not.
inline void AdvanceUntilClosed(Conn& c, platform::FakeClock& clock,
                               std::chrono::milliseconds step) {
  for (int i = 0; i < 100 && !c.AwaitClose(std::chrono::milliseconds(10)); ++i) {
    clock.Advance(step);
  }
}

}  // namespace velmar::client::loopback
