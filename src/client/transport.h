// The libcurl transport behind Client: connection settings taken from the
// environment once, and one exchange loop that every request runs through.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/request_limits.h"
#include "platform/cancellation.h"
#include "platform/env.h"
#include "platform/error.h"

namespace velmar::client {

struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Settings shared by every request of one Client.
struct Transport {
  bool HTTP2 = false;  // offer h2 through ALPN; otherwise only http/1.1
  std::string CAFile;  // certificate bundle to trust instead of the system's
  std::string CADir;   // certificate directory to trust instead of the system's
  // Connection, handshake and header limits of every request; Total is
  // applied by the caller through Request::TotalLimit.
  Limits Timeouts;
  // Holds idle connections between the requests of one Client.
  std::unique_ptr<CURLM, MultiCleanup> Pool;
};

// Settings from env: VELMAR_ENABLE_HTTP2 non-empty (any value) switches HTTP/2
// on; on Linux SSL_CERT_FILE / SSL_CERT_DIR, when non-empty, replace the
// system's certificate bundle / directory.
std::unique_ptr<Transport> newTransport(const platform::Environment& env, Limits limits = {});

// The detail of a failure that libcurl reported, for callers that need the code.
struct TransportFailure {
  CURLcode Code = CURLE_OK;
};

struct Request {
  const char* Method = "GET";  // "GET" or "POST"
  std::string URL;
  std::string Body;                             // sent for POST
  std::vector<std::string> Headers;             // "Name: value"
  std::chrono::milliseconds TotalLimit{0};      // the whole exchange; zero: none
  const platform::Cancellation* Ctx = nullptr;  // cancels the exchange; may be null
  // Told the final reply's status line and header lines, line ends removed,
  // once they have all come; empty: they are not kept.
  std::function<void(const std::vector<std::string>&)> OnHeaders;
  // Told once, before the final reply's first body bytes reach the sink,
  // the size the body decodes to when the reply declares it (a
  // Content-Length without a Content-Encoding), or -1; empty: not told.
  std::function<void(int64_t)> OnBodySize;
};

// Applies the transport's settings and the request to a fresh easy handle;
// returns the header list, which must outlive the transfer.
curl_slist* configureEasy(CURL* e, const Transport& t, const Request& req, CURLU* url);

// Receives the reply body as it arrives, with the final status; returning
// false stops the exchange.
using BodySink = std::function<bool(int status, std::string_view bytes)>;

// Where an exchange's time went, in microseconds from its start as libcurl
// measures it: connected, TLS handshake done (0 without TLS or on a reused
// connection), first reply byte, and the whole exchange.
struct Timings {
  int64_t ConnectUs = 0;
  int64_t TLSUs = 0;
  int64_t FirstByteUs = 0;
  int64_t TotalUs = 0;
};

struct Reply {
  enum class End {
    Complete,  // body read to its end
    CutShort,  // connection closed before the body's declared end
    Stopped,   // the sink returned false
    Canceled,  // the context was cancelled
    Failed,    // anything else: connection, TLS, time limits, a broken read
  };
  End How = End::Complete;
  bool HeadersDone = false;  // the final status line and headers had all arrived
  int Status = 0;            // valid once HeadersDone
  // The final reply's Retry-After value without surrounding blanks; empty
  // when it sent none.
  std::string RetryAfter;
  Timings Times;
  // Why the exchange ended, for all but Complete and Stopped: libcurl's text
  // with a TransportFailure detail, "timeout awaiting response headers",
  // "TLS handshake timeout", or platform::CanceledError().
  std::optional<platform::Error> Cause;
};

// The most one network read takes in.
inline constexpr size_t kReadBuffer = size_t{512} * 1024;

// Runs one exchange to its end. A URL that cannot be parsed is the only error
// returned; everything after that is described by the Reply. afterReads, when
// set, is the place to put out what the body bytes brought: it runs after
// each pass over the network that gave sink bytes, before the exchange waits
// for more, and within a pass whenever another kReadBuffer bytes have gone
// to the sink, so what one read brought is out by the end of the next.
platform::Result<Reply> perform(Transport& t, const Request& req, const BodySink& sink,
                                const std::function<void()>& afterReads = {});

// The error for an exhausted response-header limit.
const platform::Error& errHeaderTimeout();
// The error for an exhausted TLS handshake limit.
const platform::Error& errTLSHandshakeTimeout();

}  // namespace velmar::client
