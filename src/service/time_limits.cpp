// Time limits as durations.
#include "service/time_limits.h"

#include <algorithm>

namespace velmar::service {

std::chrono::milliseconds SecondsToMs(int64_t sec) {
  return std::chrono::milliseconds(std::clamp<int64_t>(sec, 0, kMaxLimitSeconds) * 1000);
}

}  // namespace velmar::service
