// Per-command set-up: shared credentials, endpoint and a service client.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "client/http_client.h"
#include "cmd/agent_error.h"
#include "platform/env.h"
#include "platform/writer.h"

namespace velmar::cmd {

// Category and instruction for a missing shared credentials file, shared by
// every command that loads the credentials.
inline constexpr const char* kNoCredentialsCategory = "credentials_missing";
inline constexpr const char* kNoCredentialsInstruction =
    "未找到共享凭据（~/.braxlund/credentials.json）：请先运行 braxlund 登录获取凭据后重试。";

// The envelope for a failed credentials load: the missing-file category, or
// "credentials_error" with the store's message.
AgentError credentialsFailure(const std::string& command, const platform::Error& err);

// Loads the credentials, resolves the endpoint from server and env and builds
// a client bounded by client::LimitsFor(dial) (the stream has no total limit).
// On failure the envelope has been written (command name, jsonMode) and
// nullptr comes back.
std::unique_ptr<client::Client> newQueryClient(const std::string& command, platform::Writer& out,
                                               platform::Writer& err, bool jsonMode,
                                               std::chrono::milliseconds dial,
                                               const std::string& server,
                                               const platform::Environment& env);

}  // namespace velmar::cmd
