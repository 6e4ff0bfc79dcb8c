// The service client over libcurl: JSON requests with a bearer token, status
// 200 as the only success, and the event-stream request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/context.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/json.h"

namespace velmar::client {

// Any reply whose status is not exactly 200.
struct StatusError {
  int Status = 0;
  std::string Detail;         // from extractError, not cleaned
  std::string Error() const;  // "server error (%d): %s"
};

// Fills a target from a 200 reply's body, which it may take over (move
// from); its error is wrapped as "decode response: <cause>".
using Decoder = std::function<platform::Result<void>(std::string& body)>;
// Called once per event with its name and data; an error ends the stream.
using EventHandler =
    std::function<platform::Result<void>(const std::string& name, const std::string& data)>;

struct Transport;
struct Request;

class Client {
 public:
  std::string Endpoint;
  std::string Token;

  // timeout bounds each whole Post or Get (zero: none). env supplies
  // VELMAR_ENABLE_HTTP2 and, on Linux, SSL_CERT_FILE / SSL_CERT_DIR.
  static std::unique_ptr<Client> New(std::string endpoint, std::string token,
                                     std::chrono::milliseconds timeout,
                                     const platform::Environment& env);
  ~Client();

  // POST body as compact JSON to Endpoint+path; target may be null.
  // Errors: "marshal request: <cause>", "request failed: <cause>", "read response: <cause>",
  // "decode response: <cause>", or a StatusError.
  platform::Result<void> Post(const std::string& path, const platform::json::Value& body,
                              const Decoder& target);
  platform::Result<void> Get(const std::string& path, const Decoder& target);
  // Posts body and hands each event of the 200 reply to handler as it
  // completes. No total time limit. Returns no error on a clean or cut-off
  // end of the stream; the handler's error unchanged; ErrCanceled() after a
  // cancellation (the pending event delivered first); "request failed: <cause>"
  // before headers; a StatusError; or "read stream: <cause>". The handler runs
  // while the reply is being read, so it must not make requests itself.
  // afterRead, when set, runs on the same thread after the events of each
  // piece of the body received have been handled, before the next read.
  platform::Result<void> PostSSE(Context& ctx, const std::string& path,
                                 const platform::json::Value& body, const EventHandler& handler,
                                 const std::function<void()>& afterRead = nullptr);
  // Limits the wait from the written request to the reply's headers, for
  // every later request of this Client.
  void SetDialTimeout(std::chrono::milliseconds limit);

 private:
  Client() = default;
  // A request to Endpoint+path carrying body as compact JSON (when given),
  // headers and the bearer header. Errors: "marshal request: <cause>", or a
  // token that cannot be sent.
  platform::Result<Request> newRequest(const char* method, const std::string& path,
                                       const platform::json::Value* body,
                                       std::vector<std::string> headers) const;
  std::unique_ptr<Transport> transport_;
  std::chrono::milliseconds timeout_{0};
};

// The error text of a reply body: its "error" member when that is a non-empty
// string, else the whole body unchanged.
std::string extractError(std::string_view body);

}  // namespace velmar::client
