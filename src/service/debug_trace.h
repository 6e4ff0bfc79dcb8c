// Debug tracing for the person at the terminal: what velmar resolved, read
// and sent, one stderr line each, "[velmar] debug: <text>". Off unless
// --debug or VELMAR_DEBUG asks for it, and then it never shows the token.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/writer.h"

namespace velmar::service {

// Whether tracing is asked for: the --debug flag, or VELMAR_DEBUG set to
// anything but "", "0" or "false".
bool DebugWanted(bool flag, const platform::Environment& env);

class DebugTrace {
 public:
  // Off: writes nothing.
  DebugTrace() = default;
  // On: every line goes to err in one write.
  explicit DebugTrace(platform::Writer& err) : err_(&err) {}

  bool On() const { return err_ != nullptr; }
  // Writes "[velmar] debug: <text>\n" when on.
  void Line(std::string_view text) const;
  // The same lines as a callback, for the service client; empty when off.
  std::function<void(const std::string&)> Sink() const;

 private:
  platform::Writer* err_ = nullptr;
};

}  // namespace velmar::service
