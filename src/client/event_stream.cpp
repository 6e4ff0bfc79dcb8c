// Event-stream framing: splits received bytes into lines, reads the "event:"
// and "data:" fields and hands each finished event to the handler.
#include "client/event_stream.h"

#include <algorithm>
#include <cstring>

#include "client/request_limits.h"
#include "platform/strings.h"

namespace velmar::client {

using platform::Error;
using platform::Result;

Result<void> EventFramer::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    const size_t len =
        lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data() + 1;
    const size_t lineSoFar = partial_.size() + skippedLine_;
    if (len > maxEvent_ - std::min(lineSoFar, maxEvent_)) {
      return tooLarge();
    }
    if (lf == nullptr) {
      if (!skippingLine_ && hold(partial_, len)) {
        partial_.append(bytes);
      } else {
        skipPiece(bytes);
      }
      return {};
    }
    const std::string_view line = bytes.substr(0, len);
    Result<void> r;
    if (!skippingLine_ && partial_.empty()) {
      r = Line(line);
    } else if (!skippingLine_ && hold(partial_, len)) {
      partial_.append(line);
      r = PartialLine();
    } else {
      // The line was not held, or its end cannot be.
      r = endSkippedLine(line);
    }
    if (!r) {
      return r;
    }
    bytes.remove_prefix(len);
  }
  return {};
}

// Makes room for more bytes at the end of grows (partial_ or data_); false
// when the budget cannot cover them. Past kUncountedEventBytes what the two
// buffers have allocated is counted, and a buffer that must grow is grown
// here, doubling, so that the old and the new allocation that exist together
// while it moves are covered too. A dropped event takes no more.
bool EventFramer::hold(std::string& grows, size_t more) {
  if (budget_ == nullptr) return true;
  const size_t after = grows.size() + more;
  if (partial_.size() + data_.size() + more <= kUncountedEventBytes) return true;
  if (dropping_) return false;
  const size_t grown =
      after <= grows.capacity() ? grows.capacity() : std::max(after, 2 * grows.capacity());
  const size_t allocated = partial_.capacity() + data_.capacity() + grown - grows.capacity();
  if (allocated > kUncountedEventBytes &&
      !budget_->Held.Cover(allocated - kUncountedEventBytes, kEventBudgetStep)) {
    return false;
  }
  grows.reserve(grown);
  return true;
}

// From here on the event's data is dropped, and what it held goes back.
void EventFramer::dropEvent() {
  if (!dropping_) {
    dropping_ = true;
    droppedBytes_ = data_.size();
    release(data_);
  }
  budget_->Held.Reset();
}

// A piece of a line that is not held. The first one drops the event too and
// takes along what the line held so far; the line's start tells whether it
// is a data line, its bytes whether it is blank.
void EventFramer::skipPiece(std::string_view piece) {
  if (!skippingLine_) {
    constexpr std::string_view kData = "data:";
    std::string head = partial_.substr(0, kData.size());
    head.append(piece.substr(0, kData.size() - head.size()));
    skippingLine_ = true;
    skippedData_ = head == kData;
    skippedBlank_ = partial_.find_first_not_of('\r') == std::string::npos;
    skippedLine_ = partial_.size();
    release(partial_);
    dropEvent();
  }
  if (skippedBlank_) skippedBlank_ = piece.find_first_not_of('\r') == std::string_view::npos;
  skippedLine_ += piece.size();
}

// The last piece of a line that is not held, its LF included (or none at
// the end of input): a blank line ends the event, a data line counts
// towards its data.
Result<void> EventFramer::endSkippedLine(std::string_view piece) {
  if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
  skipPiece(piece);
  const size_t length = skippedLine_;
  skippingLine_ = false;
  skippedLine_ = 0;
  if (skippedBlank_) return Dispatch();
  if (skippedData_) {
    droppedBytes_ += (droppedBytes_ > 0 ? 1 : 0) + length;
    if (droppedBytes_ > maxEvent_) return tooLarge();
  }
  return {};
}

// The first data line of an event that arrived in pieces becomes the
// event's data in place, so a large event is held once, not twice.
Result<void> EventFramer::PartialLine() {
  constexpr std::string_view kData = "data:";
  std::string_view line = partial_;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  Result<void> r;
  if (data_.empty() && !dropping_ && line.substr(0, kData.size()) == kData) {
    const size_t skip = kData.size() + (line.size() > kData.size() && line[kData.size()] == ' ');
    if (1 + line.size() - skip > maxEvent_) return tooLarge();
    partial_.resize(line.size());
    partial_.erase(0, skip);
    data_.swap(partial_);
  } else {
    r = Line(partial_);
  }
  release(partial_);
  return r;
}

void EventFramer::release(std::string& s) {
  // A buffer that held a large line or event is given back rather than kept
  // for the next one.
  if (s.capacity() > kKeepCapacity) {
    std::string().swap(s);
  } else {
    s.clear();
  }
}

Result<void> EventFramer::LastLine() {
  if (skippingLine_) {
    return endSkippedLine({});
  }
  if (partial_.empty()) {
    return {};
  }
  std::string line;
  line.swap(partial_);
  return Line(line);
}

Result<void> EventFramer::Finish() {
  if (auto r = LastLine(); !r) {
    return r;
  }
  return Dispatch();
}

Result<void> EventFramer::Abandon() { return LastLine(); }

Result<void> EventFramer::Line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  if (line.empty()) {
    return Dispatch();
  }
  if (line[0] == ':') {
    return {};
  }
  constexpr std::string_view kEvent = "event:";
  constexpr std::string_view kData = "data:";
  if (line.substr(0, kEvent.size()) == kEvent) {
    name_.assign(platform::TrimSpaceView(line.substr(kEvent.size())));
  } else if (line.substr(0, kData.size()) == kData) {
    std::string_view value = line.substr(kData.size());
    if (!value.empty() && value[0] == ' ') {
      value.remove_prefix(1);
    }
    if (dropping_) {
      droppedBytes_ += (droppedBytes_ > 0 ? 1 : 0) + value.size();
      return droppedBytes_ > maxEvent_ ? tooLarge() : Result<void>{};
    }
    if (data_.size() + 1 + value.size() > maxEvent_) {
      return tooLarge();
    }
    if (!hold(data_, 1 + value.size())) {
      dropEvent();
      droppedBytes_ += (droppedBytes_ > 0 ? 1 : 0) + value.size();
      return {};
    }
    if (!data_.empty()) {
      data_.push_back('\n');
    }
    data_.append(value);
  }
  return {};
}

Error EventFramer::tooLarge() const {
  return Error::Wrap("read stream: ",
                     Error::WithDetail("event larger than " + std::to_string(maxEvent_) + " bytes",
                                       TooLarge{maxEvent_}));
}

Result<void> EventFramer::Dispatch() {
  if (name_.empty() && data_.empty() && !dropping_) {
    return {};
  }
  if (budget_ != nullptr) {
    budget_->Dropped = dropping_;
    budget_->DroppedBytes = droppedBytes_;
  }
  Result<void> r = handler_(name_, data_);
  name_.clear();
  release(data_);
  dropping_ = false;
  droppedBytes_ = 0;
  if (budget_ != nullptr) {
    budget_->Dropped = false;
    budget_->DroppedBytes = 0;
    budget_->Held.Reset();
  }
  return r;
}

}  // namespace velmar::client
