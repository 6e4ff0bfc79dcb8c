// The time limits of the commands and tools: their defaults and the largest
// value any flag or tool argument takes.
#pragma once

#include <chrono>
#include <cstdint>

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
// How long a query tool call waits for the end of its stream unless told
// otherwise, under a host's usual 60 s request timeout.
inline constexpr int64_t kDefaultToolWaitSeconds = 50;
// The most a tool call waits: one call waits an hour at most.
inline constexpr int64_t kMaxToolWaitSeconds = 3600;

// Seconds as milliseconds, clamped to 0..kMaxLimitSeconds.
std::chrono::milliseconds SecondsToMs(int64_t sec);

}  // namespace velmar::service
