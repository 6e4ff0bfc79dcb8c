// Event-stream framing: splits received bytes into lines, reads the "event:"
// and "data:" fields and hands each finished event to the handler.
#include "client/event_stream.h"

#include <algorithm>
#include <cstring>

#include "client/limits.h"

namespace velmar::client {

using platform::Error;
using platform::Result;

namespace {

// Length of the Unicode white-space character that text starts with (0: none).
// Invalid UTF-8 is never white space.
size_t leadingSpace(std::string_view s) {
  if (s.empty()) {
    return 0;
  }
  switch (static_cast<unsigned char>(s[0])) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
      return 1;
    default:
      break;
  }
  auto at = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned b0 = at(0), b1 = at(1), b2 = at(2);
  if (b0 == 0xC2 && (b1 == 0x85 || b1 == 0xA0)) {
    return 2;  // U+0085 U+00A0
  }
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) {
    return 3;  // U+1680
  }
  if (b0 == 0xE2 && b1 == 0x80 &&
      ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;  // U+2000-200A 2028 2029 202F
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) {
    return 3;  // U+205F
  }
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) {
    return 3;  // U+3000
  }
  return 0;
}

// Length of the Unicode white-space character that text ends with (0: none).
// A multi-byte suffix counts only when it decodes as that character on its own,
// which holds for these sequences whatever precedes them.
size_t trailingSpace(std::string_view s) {
  for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
    if (s.size() < n) {
      break;
    }
    std::string_view tail = s.substr(s.size() - n);
    if (leadingSpace(tail) == n) {
      return n;
    }
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) {
    s.remove_prefix(n);
  }
  while (size_t n = trailingSpace(s)) {
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace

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
      r = Line(partial_);
      partial_.clear();
    }
    if (!r) {
      return r;
    }
    bytes.remove_prefix(len);
  }
  return {};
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
    name_.assign(trimSpace(line.substr(kEvent.size())));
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
  data_.clear();
  return r;
}

}  // namespace velmar::client
