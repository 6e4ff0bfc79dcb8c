// Which service base URL a command talks to.
#pragma once

#include <string>

#include "platform/env.h"
#include "platform/error.h"

namespace velmar::service {

inline constexpr const char* kDefaultEndpoint = "https://api.velmar.ai";

// The endpoint and where it came from.
struct ResolvedEndpoint {
  std::string URL;
  const char* Origin = "";  // "--server", "VELMAR_SERVER_URL" or "built-in default"
};

// The --server value when non-empty, else VELMAR_SERVER_URL when non-empty,
// else the built-in default; returned exactly as found.
ResolvedEndpoint resolveEndpoint(const std::string& serverOverride,
                                 const platform::Environment& env);
// Its URL alone.
std::string Endpoint(const std::string& serverOverride, const platform::Environment& env);

// Request paths are appended to the endpoint, so a query ("?") or fragment
// ("#") part in it would swallow them and send the token to another path.
// Fails with the Chinese instruction that says so, the endpoint quoted.
platform::Result<void> CheckEndpoint(const std::string& endpoint);

}  // namespace velmar::service
