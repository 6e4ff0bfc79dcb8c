// The service client over libcurl: JSON requests with a bearer token, status
// 200 as the only success, and the event-stream request.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/event_stream.h"
#include "client/request_limits.h"
#include "platform/cancellation.h"
#include "platform/deadline.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/grow_buffer.h"
#include "platform/json/json.h"
#include "platform/memory_budget.h"

namespace velmar::client {

// Any reply whose status is not exactly 200.
struct StatusError {
  int Status = 0;
  std::string Detail;         // from extractError, not cleaned
  std::string Error() const;  // "server error (%d): %s"
};

// Fills a target from a 200 reply's body, which it may take over (move
// from); its error is wrapped as "decode response: <cause>".
using Decoder = std::function<platform::Result<void>(platform::GrowBuffer& body)>;
// Called once per event with its name and data, which it may take over (move
// from); an error ends the stream.
using EventHandler =
    std::function<platform::Result<void>(const std::string& name, std::string& data)>;

struct Transport;
struct Request;
class ExchangeTrace;

// What one request may carry besides its path and body.
struct RequestOptions {
  // Cancels the request from another thread; it then ends with an error that
  // Is(platform::CanceledError()). May be null. PostSSE takes its own.
  const platform::Cancellation* Ctx = nullptr;
  // Receives the reply's Retry-After value ("" when it sent none), for an
  // error status as for 200. May be null. Get only.
  std::string* RetryAfter = nullptr;
  // The deadline of the call the request belongs to: a Get is bounded by
  // the time it has left (and by the client's total limit); one that has
  // passed leaves it a millisecond. Unbounded: the client's limit.
  // PostSSE ignores it; a stream has no total limit.
  platform::Deadline Deadline{};
  // The trace of this request's exchange in place of the client's Trace
  // when set (a caller that must close its own output before a trace line).
  std::function<void(const std::string& line)> Trace{};
  // PostSSE only: counts each event being assembled against a memory
  // budget, which its handler reads while it runs (see EventBudget). Null:
  // events are bounded by Bounds.Event alone.
  EventBudget* Events = nullptr;
};

class Client {
 public:
  std::string Endpoint;
  std::string Token;
  // Set before the first request; tests lower them.
  BodyLimits Bounds;
  // The budget every reply buffer draws from, never null: the process's
  // unless set otherwise before the first request. A reply it could never
  // hold fails as a reply past Bounds does, with the budget as its bound.
  // A Get's reply that finds it taken by others is set aside: its share is
  // waited for, holding nothing, until opts.Deadline or opts.Ctx ends the
  // wait, and the request is then made again. A Post's reply, and a
  // stream's error reply, wait for their share within the transfer, for as
  // long as its own time limit allows.
  std::shared_ptr<platform::MemoryBudget> Memory = platform::ProcessBudget();
  // Receives, when set, the proxy the requests go through (once, before the
  // first request) and every exchange: request line, headers with the token
  // as "<redacted>", then status, body bytes and milliseconds. Called on the
  // requesting thread. Set before the first request.
  std::function<void(const std::string& line)> Trace;

  // limits bound every request of the client (the stream has no total
  // limit). env supplies VELMAR_ENABLE_HTTP2 and, on Linux, SSL_CERT_FILE /
  // SSL_CERT_DIR.
  static std::unique_ptr<Client> New(std::string endpoint, std::string token, Limits limits,
                                     const platform::Environment& env);
  ~Client();

  // POST body as compact JSON to Endpoint+path; target may be null.
  // Errors: "marshal request: <cause>", "request failed: <cause>", "read response: <cause>"
  // (also "read response: reply larger than <n> bytes" past Bounds.Reply or
  // the Memory budget, and "read response: timed out waiting for memory to
  // hold the reply" when its time limit ends a wait for memory),
  // "decode response: <cause>", or a StatusError (whose Detail is "error reply
  // larger than <n> bytes" past Bounds.ErrorBody).
  platform::Result<void> Post(const std::string& path, const platform::json::Value& body,
                              const Decoder& target);
  // Errors as Post's; the time out of a passed opts.Deadline comes as the
  // client's own limit's does. A wait for memory (see Memory) that
  // opts.Deadline ends is "read response: timed out waiting for memory to
  // hold the reply", one that opts.Ctx ends platform::CanceledError().
  platform::Result<void> Get(const std::string& path, const Decoder& target,
                             const RequestOptions& opts = {});
  // Posts body and hands each event of the 200 reply to handler as it
  // completes. No total time limit. Returns no error on a clean or cut-off
  // end of the stream; the handler's error unchanged; platform::CanceledError() after a
  // cancellation (the pending event delivered first); "request failed: <cause>"
  // before headers; a StatusError; "read stream: <cause>", also
  // "read stream: event larger than <n> bytes" past Bounds.Event. The handler runs
  // while the reply is being read, so it must not make requests itself.
  // afterRead, when set, runs on the same thread once the events of what the
  // network delivered have been handled: before the client waits for more,
  // and in a flood at least once per read buffer's worth (see perform).
  platform::Result<void> PostSSE(platform::Cancellation& ctx, const std::string& path,
                                 const platform::json::Value& body, const EventHandler& handler,
                                 const std::function<void()>& afterRead = nullptr,
                                 const RequestOptions& opts = {});

 private:
  Client() = default;
  // A request to Endpoint+path carrying body as compact JSON (when given),
  // headers and the bearer header. Errors: "marshal request: <cause>", or a
  // token that cannot be sent.
  platform::Result<Request> newRequest(const char* method, const std::string& path,
                                       const platform::json::Value* body,
                                       std::vector<std::string> headers) const;
  // Notes the proxy on sink before the first traced request.
  void traceProxy(const std::function<void(const std::string&)>& sink);
  // The stream of PostSSE once its request is built; *status is set when the
  // reply's headers have come.
  platform::Result<void> stream(Request& req, const EventHandler& handler,
                                const std::function<void()>& afterRead, EventBudget* events,
                                ExchangeTrace& trace, int* status);
  std::unique_ptr<Transport> transport_;
  std::string proxy_;  // the proxy line, until it is traced
};

// The error text of a reply body: its "error" member when that is a non-empty
// string, else the whole body unchanged.
std::string extractError(std::string_view body);

}  // namespace velmar::client
