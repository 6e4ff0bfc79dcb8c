// Credentials, endpoint and client for the query and result commands.
#include "cmd/setup.h"

#include <algorithm>

#include "auth/credentials.h"
#include "cmd/classify.h"
#include "cmd/endpoint.h"

namespace velmar::cmd {

std::chrono::milliseconds secondsToMs(int64_t sec) {
  constexpr int64_t kMaxSec = int64_t{1} << 40;
  return std::chrono::milliseconds(std::min(sec, kMaxSec) * 1000);
}

ClientSetup newQueryClient(const std::string& command, std::chrono::milliseconds dial,
                           const std::string& server, const platform::Environment& env) {
  auto creds = auth::Load(env);
  if (!creds) return {nullptr, credentialsFailure(command, creds.error())};
  std::string endpoint = Endpoint(server, env);
  if (auto ok = checkEndpoint(endpoint); !ok) {
    return {nullptr, badRequest(command, ok.error().Message())};
  }
  return {client::Client::New(endpoint, creds->Token, client::LimitsFor(dial), env), std::nullopt};
}

}  // namespace velmar::cmd
