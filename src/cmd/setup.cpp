// Credentials, endpoint and client for the query and result commands.
#include "cmd/setup.h"

#include "cmd/envelope.h"
#include "internal/auth/credentials.h"
#include "internal/config/endpoint.h"

namespace velmar::cmd {

std::unique_ptr<client::Client> newQueryClient(const std::string& command, platform::Writer& out,
                                               platform::Writer& err, bool jsonMode,
                                               std::chrono::milliseconds timeout,
                                               const std::string& server,
                                               const platform::Environment& env) {
  auto creds = auth::Load(env);
  if (!creds) {
    client::AgentError e;
    e.Command = command;
    if (creds.error().Is(auth::ErrNoCredentials())) {
      e.Category = kNoCredentialsCategory;
      e.Instruction = kNoCredentialsInstruction;
    } else {
      e.Category = "credentials_error";
      e.Instruction = "读取共享凭据失败：" + creds.error().Message();
    }
    emitAgentError(out, err, jsonMode, 1, e);
    return nullptr;
  }
  return client::Client::New(config::Endpoint(server, env), creds->Token, timeout, env);
}

}  // namespace velmar::cmd
