// The service client: JSON requests with the bearer token, whole replies for
// Post and Get, and the event-stream request whose events go to a handler as
// they complete.
#include "client/http_client.h"

#include <algorithm>

#include "client/event_stream.h"
#include "client/reply_body.h"
#include "client/trace.h"
#include "client/transport.h"

namespace velmar::client {

using platform::Error;
using platform::Result;

namespace {

// Adds the bearer header when there is a token. A token with control
// characters would end the header early and smuggle in others, so such a
// request is refused before it is sent.
Result<void> setAuthHeaders(Request& req, const std::string& token) {
  if (token.empty()) {
    return {};
  }
  for (unsigned char ch : token) {
    if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
      return Error::Wrap("request failed: ", Error("invalid Authorization header value"));
    }
  }
  req.Headers.push_back("Authorization: Bearer " + token);
  return {};
}

Error statusError(int status, std::string_view body) {
  StatusError se{status, extractError(body)};
  std::string text = se.Error();
  return Error::WithDetail(std::move(text), std::move(se));
}

Error causeOf(const Reply& rep) { return rep.Cause ? *rep.Cause : Error("transfer ended early"); }

const platform::Clock& clockOf(const Transport& t) {
  return t.Timeouts.Clock != nullptr ? *t.Timeouts.Clock : platform::MonotonicClock();
}

// How an exchange holds its reply: the budget, and, for a caller that waits
// between attempts, the share taken before it (Retry).
struct Holding {
  std::shared_ptr<platform::MemoryBudget> Memory;
  bool Retry = false;
  platform::MemoryShare Taken;
};

Result<void> exchange(Transport& t, const Request& req, const Decoder& target,
                      const BodyLimits& limits, Holding& hold, ExchangeTrace& trace, int* status,
                      std::string* retryAfter) {
  ReplyBody capped(limits, hold.Memory,
                   {.Until = platform::Deadline::In(req.TotalLimit, clockOf(t)), .Ctx = req.Ctx});
  capped.Retry = hold.Retry;
  capped.Taken = std::move(hold.Taken);
  platform::GrowBuffer& body = capped.Bytes;
  auto rep = perform(t, capped.sized(req), [&capped, &trace](int status, std::string_view bytes) {
    trace.received(bytes.size());
    return capped.add(status, bytes);
  });
  if (!rep) {
    return rep.error();
  }
  if (rep->HeadersDone) trace.timed(rep->Times);
  if (retryAfter != nullptr) {
    *retryAfter = rep->RetryAfter;
  }
  if (rep->HeadersDone) *status = rep->Status;
  if (capped.Overflow) {
    return capped.error(rep->Status);
  }
  if (capped.shortOfMemory()) return capped.shortError();
  if (!rep->HeadersDone) {
    return Error::Wrap("request failed: ", causeOf(*rep));
  }
  if (rep->How != Reply::End::Complete) {
    return Error::Wrap("read response: ", causeOf(*rep));
  }
  if (rep->Status != 200) {
    return statusError(rep->Status, body.View());
  }
  if (target) {
    if (auto r = target(body); !r) {
      return Error::Wrap("decode response: ", r.error());
    }
  }
  return {};
}

// One exchange, with its trace when sink is set; retryAfter, when set,
// receives the final reply's Retry-After.
Result<void> roundTrip(Transport& t, const Request& req, const Decoder& target,
                       const BodyLimits& limits, Holding& hold, const TraceSink& sink,
                       std::string* retryAfter = nullptr) {
  ExchangeTrace trace(sink, clockOf(t), req);
  int status = 0;
  if (trace.on()) {
    Request traced = req;
    traced.OnHeaders = [&trace](const std::vector<std::string>& head) { trace.replied(head); };
    auto r = exchange(t, traced, target, limits, hold, trace, &status, retryAfter);
    trace.finished(status, r ? "" : r.error().Message());
    return r;
  }
  auto r = exchange(t, req, target, limits, hold, trace, &status, retryAfter);
  trace.finished(status, r ? "" : r.error().Message());
  return r;
}

}  // namespace

std::string StatusError::Error() const {
  return "server error (" + std::to_string(Status) + "): " + Detail;
}

std::string extractError(std::string_view body) {
  auto doc = platform::json::Document::Parse(body);
  if (doc) {
    std::string text;
    platform::json::ObjectDecoder dec(doc->Root());
    dec.String("error", &text);
    if (dec.Finish() && !text.empty()) {
      return text;
    }
  }
  return std::string(body);
}

std::unique_ptr<Client> Client::New(std::string endpoint, std::string token, Limits limits,
                                    const platform::Environment& env) {
  std::unique_ptr<Client> c(new Client());
  c->Endpoint = std::move(endpoint);
  c->Token = std::move(token);
  c->transport_ = newTransport(env, limits);
  c->proxy_ = describeProxy(env, c->Endpoint);
  return c;
}

void Client::traceProxy(const TraceSink& sink) {
  if (!sink || proxy_.empty()) return;
  sink(proxy_);
  proxy_.clear();
}

Client::~Client() = default;

Result<Request> Client::newRequest(const char* method, const std::string& path,
                                   const platform::json::Value* body,
                                   std::vector<std::string> headers) const {
  Request req;
  req.Method = method;
  req.URL = Endpoint + path;
  if (body != nullptr) {
    auto bytes = platform::json::Encode(*body);
    if (!bytes) {
      return Error::Wrap("marshal request: ", bytes.error());
    }
    req.Body = std::move(*bytes);
  }
  req.Headers = std::move(headers);
  if (auto r = setAuthHeaders(req, Token); !r) {
    return r.error();
  }
  return req;
}

Result<void> Client::Post(const std::string& path, const platform::json::Value& body,
                          const Decoder& target) {
  auto req = newRequest("POST", path, &body, {"Content-Type: application/json"});
  if (!req) {
    return req.error();
  }
  req->TotalLimit = transport_->Timeouts.Total;
  traceProxy(Trace);
  Holding hold;
  hold.Memory = Memory;
  return roundTrip(*transport_, *req, target, Bounds, hold, Trace);
}

Result<void> Client::Get(const std::string& path, const Decoder& target,
                         const RequestOptions& opts) {
  if (opts.RetryAfter != nullptr) {
    opts.RetryAfter->clear();
  }
  auto req = newRequest("GET", path, nullptr, {"Accept: application/json"});
  if (!req) {
    return req.error();
  }
  req->TotalLimit = transport_->Timeouts.Total;
  if (opts.Deadline.Bounded()) {
    const auto left = std::max(opts.Deadline.Left(), std::chrono::milliseconds{1});
    if (req->TotalLimit.count() == 0 || left < req->TotalLimit) req->TotalLimit = left;
  }
  req->Ctx = opts.Ctx;
  const TraceSink& sink = opts.Trace ? opts.Trace : Trace;
  traceProxy(sink);
  // A reply that finds the budget taken is set aside: its share is waited
  // for between attempts, holding nothing, as long as the call may last,
  // and the request is made again with that share in hand.
  Holding hold;
  hold.Memory = Memory;
  hold.Retry = true;
  for (;;) {
    auto r = roundTrip(*transport_, *req, target, Bounds, hold, sink, opts.RetryAfter);
    const auto* needs = r ? nullptr : r.error().As<NeedsMemory>();
    if (needs == nullptr) return r;
    hold.Taken = platform::MemoryShare(Memory);
    switch (hold.Taken.CoverWaiting(needs->Bytes, 1, {.Until = opts.Deadline, .Ctx = opts.Ctx})) {
      case platform::Covered::Yes:
        break;
      case platform::Covered::Canceled:
        return platform::CanceledError();
      case platform::Covered::Never:
      case platform::Covered::TimedOut:
        return errMemoryTimeout();
    }
  }
}

Result<void> Client::PostSSE(platform::Cancellation& ctx, const std::string& path,
                             const platform::json::Value& body, const EventHandler& handler,
                             const std::function<void()>& afterRead, const RequestOptions& opts) {
  auto built = newRequest(
      "POST", path, &body,
      {"Content-Type: application/json", "Accept: text/event-stream", "Cache-Control: no-cache"});
  if (!built) {
    return built.error();
  }
  Request& req = *built;
  req.Ctx = &ctx;  // and no total limit: a stream runs for minutes
  const TraceSink& sink = opts.Trace ? opts.Trace : Trace;
  traceProxy(sink);
  ExchangeTrace trace(sink, clockOf(*transport_), req);
  if (trace.on()) {
    req.OnHeaders = [&trace](const std::vector<std::string>& head) { trace.replied(head); };
  }
  int status = 0;
  auto r = stream(req, handler, afterRead, opts.Events, trace, &status);
  trace.finished(status, r ? "" : r.error().Message());
  return r;
}

Result<void> Client::stream(Request& req, const EventHandler& handler,
                            const std::function<void()>& afterRead, EventBudget* events,
                            ExchangeTrace& trace, int* status) {
  const platform::Cancellation& ctx = *req.Ctx;
  EventFramer framer(handler, Bounds.Event, events);
  // A stream has no time limit: an error reply waits for its share as long
  // as the stream is not cancelled.
  ReplyBody errorBody(Bounds, Memory, {.Ctx = req.Ctx});
  std::optional<Error> handlerErr;
  auto rep = perform(
      *transport_, errorBody.sized(req),
      [&](int status, std::string_view bytes) {
        trace.received(bytes.size());
        if (status == 200) trace.opened(status);
        if (status != 200) {
          return errorBody.add(status, bytes);
        }
        // Each complete event reaches the handler from inside this callback, as
        // soon as the bytes that finish it have been received.
        auto r = framer.Feed(bytes);
        if (!r) {
          handlerErr = r.error();
          return false;
        }
        return true;
      },
      afterRead);
  if (!rep) {
    return rep.error();
  }
  if (rep->HeadersDone) trace.timed(rep->Times);
  if (!rep->HeadersDone) {
    return Error::Wrap("request failed: ", causeOf(*rep));
  }
  *status = rep->Status;
  // An error reply is reported with whatever part of its body arrived.
  if (rep->Status != 200) {
    if (errorBody.Overflow) {
      return errorBody.error(rep->Status);
    }
    if (errorBody.shortOfMemory()) return errorBody.shortError();
    return statusError(rep->Status, errorBody.Bytes.View());
  }

  switch (rep->How) {
    case Reply::End::Stopped:
      return *handlerErr;
    case Reply::End::Complete:
    case Reply::End::CutShort:
      return framer.Finish();
    case Reply::End::Canceled:
      break;
    case Reply::End::Failed:
      if (!ctx.Canceled()) {
        if (auto r = framer.Abandon(); !r) {
          return r;
        }
        return Error::Wrap("read stream: ", causeOf(*rep));
      }
      break;
  }
  (void)framer.Finish();  // the pending event is delivered; its result no longer matters
  return platform::CanceledError();
}

}  // namespace velmar::client
