// Per-command set-up: shared credentials, endpoint and a service client.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "auth/credentials.h"
#include "client/http_client.h"
#include "outcome/failures.h"
#include "outcome/outcome.h"
#include "platform/env.h"
#include "platform/error.h"
#include "service/debug_trace.h"

namespace velmar::service {

// A client, or the failure that kept it from being made.
struct ClientSetup {
  std::unique_ptr<client::Client> Client;
  std::optional<outcome::AgentError> Failure;
};

// Loads the credentials, resolves the endpoint from server and env and builds
// a client bounded by client::LimitsFor(dial) (the stream has no total limit).
// A failure is worded for command. With debug on, says which credentials
// file was read and where the endpoint came from, and traces the client.
ClientSetup newQueryClient(const std::string& command, std::chrono::milliseconds dial,
                           const std::string& server, const platform::Environment& env,
                           DebugTrace debug = {});

// auth::Load, with a debug line naming the file that was read or looked for.
// The token is remembered as a secret, masked in every outside text.
platform::Result<auth::Credentials> LoadCredentials(const platform::Environment& env,
                                                    DebugTrace debug);
// Endpoint, with a debug line saying where it came from. The passwords in it
// and in the proxy variables are remembered as secrets first.
std::string TracedEndpoint(const std::string& server, const platform::Environment& env,
                           DebugTrace debug);

}  // namespace velmar::service
