// Debug lines on stderr, and the switch that turns them on.
#include "service/debug_trace.h"

#include "outcome/note.h"
#include "outcome/sanitize.h"
#include "platform/strings.h"

namespace velmar::service {

bool DebugWanted(bool flag, const platform::Environment& env) {
  if (flag) return true;
  const std::string v = platform::TrimSpace(env.Value("VELMAR_DEBUG"));
  return !v.empty() && v != "0" && v != "false";
}

void DebugTrace::Line(std::string_view text) const {
  if (err_ == nullptr) return;
  // The text holds URLs and the network's error messages: one clean line.
  outcome::DebugNote(*err_, outcome::SanitizeDetail(text));
}

std::function<void(const std::string&)> DebugTrace::Sink() const {
  if (err_ == nullptr) return nullptr;
  return [err = err_](const std::string& text) { DebugTrace(*err).Line(text); };
}

}  // namespace velmar::service
