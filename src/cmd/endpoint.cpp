// The endpoint rule: --server, else VELMAR_SERVER_URL, else the default.
#include "cmd/endpoint.h"

namespace velmar::cmd {

std::string Endpoint(const std::string& serverOverride, const platform::Environment& env) {
  if (!serverOverride.empty()) return serverOverride;
  std::string fromEnv = env.Value("VELMAR_SERVER_URL");
  if (!fromEnv.empty()) return fromEnv;
  return kDefaultEndpoint;
}

}  // namespace velmar::cmd
