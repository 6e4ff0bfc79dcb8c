// Event-stream framing: splits received bytes into lines, reads the "event:"
// and "data:" fields and hands each finished event to the handler.
#include "client/event_stream.h"

#include <algorithm>
#include <cstring>

#include "client/limits.h"
#include "platform/strings.h"

namespace velmar::client {

using platform::Error;
using platform::Result;

Result<void> EventFramer::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
    const size_t len =
        lf == nullptr ? bytes.size() : static_cast<const char*>(lf) - bytes.data() + 1;
    if (len > maxEvent_ - std::min(partial_.size(), maxEvent_)) {
      return tooLarge();
    }
    if (lf == nullptr) {
      partial_.append(bytes);
      return {};
    }
    Result<void> r;
    if (partial_.empty()) {
      r = Line(bytes.substr(0, len));
    } else {
      partial_.append(bytes.substr(0, len));
      r = PartialLine();
    }
    if (!r) {
      return r;
    }
    bytes.remove_prefix(len);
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
  if (data_.empty() && line.substr(0, kData.size()) == kData) {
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
    if (data_.size() + 1 + value.size() > maxEvent_) {
      return tooLarge();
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
  if (name_.empty() && data_.empty()) {
    return {};
  }
  Result<void> r = handler_(name_, data_);
  name_.clear();
  release(data_);
  return r;
}

}  // namespace velmar::client
