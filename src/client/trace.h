// What the client tells a trace sink: the proxy libcurl will use for a URL,
// and each exchange on its way out and back, with secrets left out.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"

namespace velmar::client {

struct Request;
struct Timings;

// Receives one line of text at a time; may be empty.
using TraceSink = std::function<void(const std::string& line)>;

// url with any user information shown as "<redacted>"; a url without a
// scheme is read as starting with its authority ("user:pw@host:port").
std::string RedactURL(std::string_view url);

// The proxy that libcurl takes from env for url, as one line: "proxy: none",
// "proxy: none (<host> matches no_proxy)" or "proxy: <proxy URL> (from
// <variable>)", the proxy's user information redacted. libcurl's order:
// no_proxy / NO_PROXY first, then <scheme>_proxy (and upper case, except
// HTTP_PROXY), then all_proxy / ALL_PROXY.
std::string describeProxy(const platform::Environment& env, std::string_view url);

// The trace of one exchange: the request line and headers when it starts
// (the bearer token as "<redacted>"); the reply's status line and headers
// when they have come (cookies and credentials as "<redacted>"); then one
// line when it ends with the status, the body bytes received and the
// milliseconds it took, and one with where the time went.
class ExchangeTrace {
 public:
  ExchangeTrace(const TraceSink& sink, const platform::Clock& clock, const Request& req);
  bool on() const { return static_cast<bool>(sink_); }
  void received(size_t bytes) { bytes_ += bytes; }
  // For a stream: one line when its headers have come, the first time only.
  void opened(int status);
  // The final reply's status line and header lines, as Request::OnHeaders
  // hands them over.
  void replied(const std::vector<std::string>& head);
  // Where the time went, shown after the end line; for a reply whose head
  // came.
  void timed(const Timings& t);
  // status 0: no reply status; error empty: the exchange succeeded.
  void finished(int status, std::string_view error);

 private:
  long long elapsedMs() const;

  const TraceSink& sink_;
  const platform::Clock& clock_;
  const platform::Clock::TimePoint start_;
  std::string what_;  // "<method> <url>", redacted
  size_t bytes_ = 0;
  bool opened_ = false;
  std::string timing_;  // the line timed made; empty: none
};

}  // namespace velmar::client
