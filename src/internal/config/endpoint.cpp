// The endpoint rule: --server, else VELMAR_SERVER_URL, else the default.
#include "internal/config/endpoint.h"

namespace velmar::config {

std::string Endpoint(const std::string& serverOverride, const platform::Environment& env) {
  if (!serverOverride.empty()) return serverOverride;
  std::string fromEnv = env.Value("VELMAR_SERVER_URL");
  if (!fromEnv.empty()) return fromEnv;
  return kDefaultEndpoint;
}

}  // namespace velmar::config
