// Credentials, endpoint and client for the query and result commands.
#include "cmd/setup.h"

#include "auth/credentials.h"
#include "cmd/endpoint.h"
#include "cmd/envelope.h"
#include "cmd/sanitize.h"

namespace velmar::cmd {

AgentError credentialsFailure(const std::string& command, const platform::Error& err) {
  if (err.Is(auth::ErrNoCredentials())) {
    return {command, kNoCredentialsCategory, false, std::nullopt, kNoCredentialsInstruction};
  }
  return {command, "credentials_error", false, std::nullopt,
          "读取共享凭据失败：" + SanitizeDetail(err.Message())};
}

std::unique_ptr<client::Client> newQueryClient(const std::string& command, platform::Writer& out,
                                               platform::Writer& err, bool jsonMode,
                                               std::chrono::milliseconds dial,
                                               const std::string& server,
                                               const platform::Environment& env) {
  auto creds = auth::Load(env);
  if (!creds) {
    emitAgentError(out, err, jsonMode, 1, credentialsFailure(command, creds.error()));
    return nullptr;
  }
  std::string endpoint = Endpoint(server, env);
  if (auto ok = checkEndpoint(endpoint); !ok) {
    emitBadRequest(out, err, jsonMode, command, ok.error().Message());
    return nullptr;
  }
  return client::Client::New(endpoint, creds->Token, client::LimitsFor(dial), env);
}

}  // namespace velmar::cmd
