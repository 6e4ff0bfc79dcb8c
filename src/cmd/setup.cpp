// Credentials, endpoint and client for the query and result commands.
#include "cmd/setup.h"

#include <algorithm>

#include "auth/credentials.h"
#include "cmd/classify.h"
#include "cmd/endpoint.h"

namespace velmar::cmd {

// Bounds time limits given in seconds and builds a client from stored credentials and a checked
// endpoint; the first step that fails ends the set-up with a failure worded for the command.
std::optional<AgentError> checkSeconds(const std::string& command, const std::string& name,
                                       int64_t sec, bool zeroAllowed, const std::string& tooSmall) {
  if (sec < (zeroAllowed ? 0 : 1)) return badRequest(command, tooSmall);
  if (sec > kMaxLimitSeconds) {
    return badRequest(command, name + " 不能超过 " + std::to_string(kMaxLimitSeconds) +
                                   " 秒（1 天）；修正后重试。");
  }
  return std::nullopt;
}

std::chrono::milliseconds secondsToMs(int64_t sec) {
  // Clamping comes before the multiplication, so a huge value cannot overflow: 90000 becomes 86400
  // and gives 86400000 ms, while -5 gives 0.
  return std::chrono::milliseconds(std::clamp<int64_t>(sec, 0, kMaxLimitSeconds) * 1000);
}

ClientSetup newQueryClient(const std::string& command, std::chrono::milliseconds dial,
                           const std::string& server, const platform::Environment& env) {
  auto creds = auth::Load(env);
  // Credentials are loaded before the endpoint is checked, so when both are bad this failure is
  // the one reported.
  if (!creds) return {nullptr, credentialsFailure(command, creds.error())};
  std::string endpoint = Endpoint(server, env);
  if (auto ok = checkEndpoint(endpoint); !ok) {
    return {nullptr, badRequest(command, ok.error().Message())};
  }
  return {client::Client::New(endpoint, creds->Token, client::LimitsFor(dial), env), std::nullopt};
}

}  // namespace velmar::cmd
