// Event-stream framing: bytes in, events out. Lines end at LF; trailing CR/LF
// are stripped; "event:" and "data:" fields and ":" comments are understood.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace velmar::client {

// Work is linear in the input: each byte is searched for LF once, a line that
// arrives in pieces is only appended to, and data values are appended to the
// pending event without copying what it already holds.
class EventFramer {
 public:
  // Called with each finished event; it may take the data over (move from it).
  using Handler = std::function<platform::Result<void>(const std::string& name, std::string& data)>;
  // maxEvent bounds the bytes of one line and of one event's data.
  explicit EventFramer(Handler handler, size_t maxEvent = SIZE_MAX)
      : handler_(std::move(handler)), maxEvent_(maxEvent) {}
  // Feeds received bytes; every complete line is handled at once. Stops and
  // returns the handler's error at the first one, or "read stream: event
  // larger than <maxEvent> bytes" once a line or an event's data outgrows it.
  platform::Result<void> Feed(std::string_view bytes);
  // End of input: handles a last line without LF, then dispatches what is
  // pending; returns the handler's error, if any.
  platform::Result<void> Finish();
  // Input broken off: handles a last line without LF like Finish, but leaves
  // the pending event undelivered; returns the handler's error, if any (only
  // a last line made of CRs alone can dispatch).
  platform::Result<void> Abandon();

 private:
  platform::Result<void> Line(std::string_view line);
  platform::Result<void> PartialLine();
  static void release(std::string& s);
  static constexpr size_t kKeepCapacity = size_t{1} << 20;
  platform::Result<void> Dispatch();
  platform::Result<void> LastLine();
  platform::Error tooLarge() const;
  Handler handler_;
  size_t maxEvent_;
  std::string partial_;  // bytes of a line whose LF has not arrived yet
  std::string name_;
  std::string data_;
};

}  // namespace velmar::client
