// The service client: JSON requests with the bearer token, whole replies for
// Post and Get, and the event-stream request whose events go to a handler as
// they complete.
#include "client/http_client.h"

#include <algorithm>

#include "client/event_stream.h"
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

std::string tooLargeText(const char* what, size_t limit) {
  return std::string(what) + " larger than " + std::to_string(limit) + " bytes";
}

// Collects a reply body up to the limit for its status; past it, stops the
// transfer and remembers that it did. The buffer is sized by the status of
// the first body bytes, so a large reply grows in place.
struct CappedBody {
  explicit CappedBody(const BodyLimits& l) : Limits(l) {}
  const BodyLimits& Limits;
  platform::GrowBuffer Bytes;
  bool Started = false;
  bool Overflow = false;
  bool add(int status, std::string_view more) {
    if (!Started) {
      Bytes = platform::GrowBuffer(status == 200 ? Limits.Reply : Limits.ErrorBody);
      Started = true;
    }
    if (!Bytes.Append(more)) {
      Overflow = true;
      return false;
    }
    return true;
  }
  // After an overflow: a StatusError that says the error reply was too large
  // (its status still counts), or the read error of a 200 reply.
  Error error(int status) const {
    if (status != 200) {
      StatusError se{status, tooLargeText("error reply", Limits.ErrorBody)};
      std::string text = se.Error();
      return Error::WithDetail(std::move(text), std::move(se));
    }
    return Error::Wrap("read response: ", Error::WithDetail(tooLargeText("reply", Limits.Reply),
                                                            TooLarge{Limits.Reply}));
  }
};

const platform::Clock& clockOf(const Transport& t) {
  return t.Timeouts.Clock != nullptr ? *t.Timeouts.Clock : platform::MonotonicClock();
}

Result<void> exchange(Transport& t, const Request& req, const Decoder& target,
                      const BodyLimits& limits, ExchangeTrace& trace, int* status,
                      std::string* retryAfter) {
  CappedBody capped{limits};
  platform::GrowBuffer& body = capped.Bytes;
  auto rep = perform(t, req, [&capped, &trace](int status, std::string_view bytes) {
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
                       const BodyLimits& limits, const TraceSink& sink,
                       std::string* retryAfter = nullptr) {
  ExchangeTrace trace(sink, clockOf(t), req);
  int status = 0;
  if (trace.on()) {
    Request traced = req;
    traced.OnHeaders = [&trace](const std::vector<std::string>& head) { trace.replied(head); };
    auto r = exchange(t, traced, target, limits, trace, &status, retryAfter);
    trace.finished(status, r ? "" : r.error().Message());
    return r;
  }
  auto r = exchange(t, req, target, limits, trace, &status, retryAfter);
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
  return roundTrip(*transport_, *req, target, Bounds, Trace);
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
  return roundTrip(*transport_, *req, target, Bounds, sink, opts.RetryAfter);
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
  CappedBody errorBody{Bounds};
  std::optional<Error> handlerErr;
  auto rep = perform(
      *transport_, req,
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
