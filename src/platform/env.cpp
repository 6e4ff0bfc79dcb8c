// The process environment behind the Environment seam.
#include "platform/env.h"

#include <cstdlib>

namespace velmar::platform {

std::optional<std::string> ProcessEnvironment::Get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace velmar::platform
