// Event-stream framing: bytes in, events out. Lines end at LF; trailing CR/LF
// are stripped; "event:" and "data:" fields and ":" comments are understood.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace velmar::client {

class EventFramer {
 public:
  using Handler = std::function<platform::Result<void>(const std::string& name, const std::string& data)>;
  explicit EventFramer(Handler handler) : handler_(std::move(handler)) {}
  // Feeds received bytes; every complete line is handled at once. Stops and
  // returns the handler's error at the first one.
  platform::Result<void> Feed(std::string_view bytes);
  // End of input: handles a last line without LF, then dispatches what is
  // pending; returns the handler's error, if any.
  platform::Result<void> Finish();

 private:
  platform::Result<void> Line(std::string_view line);
  platform::Result<void> Dispatch();
  Handler handler_;
  std::string partial_;
  std::string name_;
  std::string data_;
  bool hasData_ = false;
};

}  // namespace velmar::client
