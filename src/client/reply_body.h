// The body of one reply as the client holds it: bounded by the limit of its
// status, and drawing its bytes from a memory budget before it holds them.
// Private to the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "client/request_limits.h"
#include "client/transport.h"
#include "platform/error.h"
#include "platform/grow_buffer.h"
#include "platform/memory_budget.h"

namespace velmar::client {

// Detail of the error that ends an exchange whose reply could not be held
// without waiting, when the caller waits for its share between attempts:
// the bytes to take before it asks again.
struct NeedsMemory {
  size_t Bytes = 0;
};

// Collects a reply body up to the limit for its status; past it, stops the
// transfer and remembers that it did. The buffer is sized by the status of
// the first body bytes, so a large reply grows in place, and it draws from
// the budget: a body of declared size takes its whole share before it holds
// anything, any other its first step. When the budget falls short, a body
// in Retry mode stops the transfer at once, naming what it needs, so that
// its caller waits for that share holding nothing and asks again; otherwise
// it waits within the transfer, for as long as Wait allows, and grows past
// its first share only with the budget's grow turn, so that two such bodies
// never wait on each other.
struct ReplyBody {
  ReplyBody(const BodyLimits& l, std::shared_ptr<platform::MemoryBudget> budget,
            platform::MemoryWait wait)
      : Limits(l), Budget(std::move(budget)), Wait(wait) {}
  ~ReplyBody();
  ReplyBody(const ReplyBody&) = delete;
  ReplyBody& operator=(const ReplyBody&) = delete;

  // Takes bytes of the body of a reply with status; false stops the
  // transfer (see Overflow, Need and shortOfMemory).
  bool add(int status, std::string_view more);
  // After an overflow: a StatusError that says the error reply was too large
  // (its status still counts), or the read error of a 200 reply.
  platform::Error error(int status) const;
  // Whether the budget stopped the transfer, and the error that says so:
  // the share to wait for (NeedsMemory), the cancellation, or a time-out as
  // the transfer's own time limit gives it.
  bool shortOfMemory() const { return Need > 0 || short_ != platform::Covered::Yes; }
  platform::Error shortError() const;
  // The request with its declared body size told to this body.
  Request sized(const Request& req);

  const BodyLimits& Limits;
  std::shared_ptr<platform::MemoryBudget> Budget;
  platform::MemoryWait Wait;
  bool Retry = false;           // stop for memory instead of waiting
  platform::MemoryShare Taken;  // taken before the transfer, for its body
  platform::GrowBuffer Bytes;
  int64_t Declared = -1;  // the body's size when the reply declared it
  size_t Bound = 0;       // the limit in force once started
  size_t Need = 0;        // Retry: the share to wait for before asking again
  bool Started = false;
  bool Overflow = false;

 private:
  bool cover(size_t n);
  platform::Covered stopped() const;
  bool turn_ = false;  // holds the budget's grow turn
  // Why the budget did not cover the body: TimedOut or Canceled; Yes: it did.
  platform::Covered short_ = platform::Covered::Yes;
};

// The error of a wait for memory that a time limit ended.
platform::Error errMemoryTimeout();

}  // namespace velmar::client
