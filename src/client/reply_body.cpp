// A reply body within its bound and its share of the memory budget.
#include "client/reply_body.h"

#include <algorithm>
#include <string>
#include <utility>

#include "client/http_client.h"

namespace velmar::client {

using platform::Covered;
using platform::Error;

namespace {

std::string tooLargeText(const char* what, size_t limit) {
  return std::string(what) + " larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

Error errMemoryTimeout() {
  return Error::Wrap("read response: ",
                     Error::WithDetail("timed out waiting for memory to hold the reply",
                                       TransportFailure{CURLE_OPERATION_TIMEDOUT}));
}

ReplyBody::~ReplyBody() {
  if (turn_) Budget->GiveGrowTurn();
}

bool ReplyBody::add(int status, std::string_view more) {
  if (!Started) {
    Bound = status == 200 ? Limits.Reply : Limits.ErrorBody;
    Bytes = Taken.Counted() ? platform::GrowBuffer(Bound, std::move(Taken))
                            : platform::GrowBuffer(Bound, Budget);
    const size_t first = Declared >= 0 ? static_cast<size_t>(Declared)
                                       : std::min(platform::GrowBuffer::kShareStep, Bound);
    if (!cover(std::min(std::max(first, more.size()), Bound))) return false;
    Started = true;
  }
  if (more.size() > Bytes.Capacity() - Bytes.Size()) {
    Overflow = true;
    return false;
  }
  const size_t want = Bytes.Size() + more.size();
  if (want > Bytes.Held() && !cover(want)) return false;
  if (!Bytes.Append(more)) {
    Overflow = true;
    return false;
  }
  return true;
}

// Makes the buffer's share cover n bytes, as the mode says; the first share
// (before Started) needs no grow turn.
bool ReplyBody::cover(size_t n) {
  if (n > Budget->Most()) {
    // No wait would help: the bound is what the budget could ever grant.
    Bound = std::min(Bound, Budget->Most());
    Overflow = true;
    return false;
  }
  if (Retry) {
    if (Bytes.Cover(n)) return true;
    // Asked again, the reply takes the share it declared, or what it may
    // grow to at most.
    Need = std::min(Declared >= 0 ? std::max(static_cast<size_t>(Declared), n) : Bound,
                    Budget->Most());
    return false;
  }
  if (Started && n > Bytes.Held() && !turn_) {
    if (!Budget->TakeGrowTurn(Wait.Until, Wait.Ctx)) {
      short_ = stopped();
      return false;
    }
    turn_ = true;
  }
  switch (Bytes.Reserve(n, Wait)) {
    case Covered::Yes:
      return true;
    case Covered::Never:
      Bound = std::min(Bound, Budget->Most());
      Overflow = true;
      return false;
    case Covered::TimedOut:
    case Covered::Canceled:
      short_ = stopped();
      return false;
  }
  return false;
}

Covered ReplyBody::stopped() const {
  return Wait.Ctx != nullptr && Wait.Ctx->Canceled() ? Covered::Canceled : Covered::TimedOut;
}

Error ReplyBody::error(int status) const {
  if (status != 200) {
    StatusError se{status, tooLargeText("error reply", Bound)};
    std::string text = se.Error();
    return Error::WithDetail(std::move(text), std::move(se));
  }
  return Error::Wrap("read response: ",
                     Error::WithDetail(tooLargeText("reply", Bound), TooLarge{Bound}));
}

Error ReplyBody::shortError() const {
  if (Need > 0) {
    return Error::WithDetail(
        "reply set aside until memory for " + std::to_string(Need) + " bytes is free",
        NeedsMemory{Need});
  }
  if (short_ == Covered::Canceled) return platform::CanceledError();
  return errMemoryTimeout();
}

Request ReplyBody::sized(const Request& req) {
  Request r = req;
  r.OnBodySize = [this](int64_t declared) { Declared = declared; };
  return r;
}

}  // namespace velmar::client
