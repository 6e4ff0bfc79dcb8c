// Per-command set-up: shared credentials, endpoint and a service client, and
// the default time limits of the commands.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "auth/credentials.h"
#include "client/http_client.h"
#include "cmd/debug_trace.h"
#include "cmd/outcome.h"
#include "platform/env.h"
#include "platform/error.h"

namespace velmar::cmd {

// Seconds a request may take to connect and answer with its headers (the
// query's --dial-timeout; the whole of a result or login request).
inline constexpr int64_t kDefaultDialSeconds = 30;
// Seconds of silence after which a query's stream is given up.
inline constexpr int64_t kDefaultIdleSeconds = 60;
// Seconds `result --wait` follows a running job before it gives up.
inline constexpr int64_t kDefaultResultWaitSeconds = 600;
// The longest time limit any flag or tool argument takes, in seconds: one
// day. Larger values are refused, so no arithmetic on a limit can overflow.
inline constexpr int64_t kMaxLimitSeconds = 86400;

// Checks a time limit in seconds named name (as the command line or the tool
// shows it): nullopt when it is 1..kMaxLimitSeconds, or 0 too when
// zeroAllowed; otherwise the "bad_request" failure of command, worded
// tooSmall below the range and naming the maximum above it.
std::optional<AgentError> checkSeconds(const std::string& command, const std::string& name,
                                       int64_t sec, bool zeroAllowed, const std::string& tooSmall);

// Seconds as milliseconds, clamped to 0..kMaxLimitSeconds.
std::chrono::milliseconds secondsToMs(int64_t sec);

// A client, or the failure that kept it from being made.
struct ClientSetup {
  std::unique_ptr<client::Client> Client;
  std::optional<AgentError> Failure;
};

// Loads the credentials, resolves the endpoint from server and env and builds
// a client bounded by client::LimitsFor(dial) (the stream has no total limit).
// A failure is worded for command. With debug on, says which credentials
// file was read and where the endpoint came from, and traces the client.
ClientSetup newQueryClient(const std::string& command, std::chrono::milliseconds dial,
                           const std::string& server, const platform::Environment& env,
                           DebugTrace debug = {});

// auth::Load, with a debug line naming the file that was read or looked for.
platform::Result<auth::Credentials> loadCredentials(const platform::Environment& env,
                                                    DebugTrace debug);
// Endpoint, with a debug line saying where it came from.
std::string tracedEndpoint(const std::string& server, const platform::Environment& env,
                           DebugTrace debug);

}  // namespace velmar::cmd
