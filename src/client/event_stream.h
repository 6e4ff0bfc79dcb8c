// Event-stream framing: bytes in, events out. Lines end at LF; trailing CR/LF
// are stripped; "event:" and "data:" fields and ":" comments are understood.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/memory_budget.h"

namespace velmar::client {

// The bytes an event may hold before they are counted against a budget, so
// that small events (the most) never touch it; they are part of what one
// stream holds besides its budget.
inline constexpr size_t kUncountedEventBytes = size_t{64} << 10;
// The step in which an event's share of a budget grows.
inline constexpr size_t kEventBudgetStep = size_t{1} << 20;

// What the event being assembled holds of a memory budget, so that events in
// flight are counted with what is kept from them. The framer grows Held as
// the event's lines and data grow (past kUncountedEventBytes, in steps of
// kEventBudgetStep) and gives back what is left of it once the event has
// been handled. It counts what the event's buffers have allocated, so a
// buffer that doubles is covered while its old and new allocation coexist.
// When the budget cannot cover an event, nothing waits: the
// event is still read and framed, so the stream goes on, but its data is not
// held; the handler gets it with its name, empty data and Dropped set.
struct EventBudget {
  explicit EventBudget(std::shared_ptr<platform::MemoryBudget> budget) : Held(std::move(budget)) {}
  // Covers the event's bytes past kUncountedEventBytes. A handler that keeps
  // the data (or a copy of it) moves the share along (MemoryShare::MoveTo),
  // so the bytes stay counted once.
  platform::MemoryShare Held;
  // While the handler runs: the event's data was dropped, the budget could
  // not cover it.
  bool Dropped = false;
  // While the handler runs with Dropped: about how many bytes of data were
  // dropped (the data lines, counted as they arrived).
  size_t DroppedBytes = 0;
};

// Work is linear in the input: each byte is searched for LF once, a line that
// arrives in pieces is only appended to, and data values are appended to the
// pending event without copying what it already holds.
class EventFramer {
 public:
  // Called with each finished event; it may take the data over (move from it).
  using Handler = std::function<platform::Result<void>(const std::string& name, std::string& data)>;
  // maxEvent bounds the bytes of one line and of one event's data; budget,
  // when set, counts what the event being assembled holds (see EventBudget).
  explicit EventFramer(Handler handler, size_t maxEvent = SIZE_MAX, EventBudget* budget = nullptr)
      : handler_(std::move(handler)), maxEvent_(maxEvent), budget_(budget) {}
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
  bool hold(std::string& grows, size_t more);
  void dropEvent();
  void skipPiece(std::string_view piece);
  platform::Result<void> endSkippedLine(std::string_view piece);
  Handler handler_;
  size_t maxEvent_;
  EventBudget* budget_;
  std::string partial_;  // bytes of a line whose LF has not arrived yet
  std::string name_;
  std::string data_;
  // The event being assembled is not held (its data is dropped).
  bool dropping_ = false;
  size_t droppedBytes_ = 0;  // of its data, as data_.size() would be
  // The line being read is not held either: its length so far, whether it
  // is made of CRs alone (a blank line), whether it is a data line.
  bool skippingLine_ = false;
  size_t skippedLine_ = 0;
  bool skippedBlank_ = true;
  bool skippedData_ = false;
};

}  // namespace velmar::client
