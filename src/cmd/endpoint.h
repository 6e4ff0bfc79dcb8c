// Which service base URL a command talks to.
#pragma once

#include <string>

#include "platform/env.h"

namespace velmar::cmd {

inline constexpr const char* kDefaultEndpoint = "https://api.velmar.ai";

// The --server value when non-empty, else VELMAR_SERVER_URL when non-empty,
// else the built-in default; returned exactly as found.
std::string Endpoint(const std::string& serverOverride, const platform::Environment& env);

}  // namespace velmar::cmd
