// The time limits of the commands: their defaults, the largest value any
// flag or tool argument takes, and the check of a limit as given.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "outcome/outcome.h"

namespace velmar::service {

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
std::optional<outcome::AgentError> checkSeconds(const std::string& command, const std::string& name,
                                                int64_t sec, bool zeroAllowed,
                                                const std::string& tooSmall);

// Seconds as milliseconds, clamped to 0..kMaxLimitSeconds.
std::chrono::milliseconds secondsToMs(int64_t sec);

}  // namespace velmar::service
