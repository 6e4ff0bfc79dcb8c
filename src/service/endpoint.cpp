// The endpoint rule: --server, else VELMAR_SERVER_URL, else the default.
#include "service/endpoint.h"

#include "outcome/sanitize.h"
#include "platform/quote.h"

namespace velmar::service {

// Resolves the service address together with the name of the source that supplied it. An empty
// flag or variable counts as unset and falls to the next source. Resolving validates nothing, so a
// bad address passes through until CheckEndpoint is called on it.
ResolvedEndpoint resolveEndpoint(const std::string& serverOverride,
                                 const platform::Environment& env) {
  if (!serverOverride.empty()) return {serverOverride, "--server"};
  std::string fromEnv = env.Value("VELMAR_SERVER_URL");
  if (!fromEnv.empty()) return {fromEnv, "VELMAR_SERVER_URL"};
  return {kDefaultEndpoint, "built-in default"};
}

std::string Endpoint(const std::string& serverOverride, const platform::Environment& env) {
  return resolveEndpoint(serverOverride, env).URL;
}

platform::Result<void> CheckEndpoint(const std::string& endpoint) {
  // Looks for these two characters only; an empty address passes.
  if (endpoint.find_first_of("?#") == std::string::npos) return {};
  return platform::Error("服务端地址不能含查询串或片段（? 或 #）：" +
                         outcome::SanitizeDetail(platform::Quote(endpoint)) +
                         " 修正 --server / VELMAR_SERVER_URL 后重试。");
}

}  // namespace velmar::service
