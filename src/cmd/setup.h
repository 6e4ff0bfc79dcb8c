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
// The most seconds any time-limit flag takes: a day.
inline constexpr int64_t kMaxLimitSeconds = 86400;

// Whether sec is a value a time-limit flag takes: from least (1, or 0 for a
// flag where 0 means no limit) up to kMaxLimitSeconds.
constexpr bool validLimitSeconds(int64_t sec, int64_t least = 1) {
  return sec >= least && sec <= kMaxLimitSeconds;
}

// Seconds from a flag as milliseconds, capped far beyond any real wait so
// that huge values cannot overflow.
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
