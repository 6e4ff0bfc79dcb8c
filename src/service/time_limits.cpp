// Checks of the time limits given on the command line or as tool arguments.
#include "service/time_limits.h"

#include <algorithm>

#include "outcome/failures.h"

namespace velmar::service {

using outcome::AgentError;
using outcome::BadRequest;

std::optional<outcome::AgentError> checkSeconds(const std::string& command, const std::string& name,
                                                int64_t sec, bool zeroAllowed,
                                                const std::string& tooSmall) {
  if (sec < (zeroAllowed ? 0 : 1)) return outcome::BadRequest(command, tooSmall);
  if (sec > kMaxLimitSeconds) {
    return outcome::BadRequest(command, name + " 不能超过 " + std::to_string(kMaxLimitSeconds) +
                                            " 秒（1 天）；修正后重试。");
  }
  return std::nullopt;
}

std::chrono::milliseconds secondsToMs(int64_t sec) {
  return std::chrono::milliseconds(std::clamp<int64_t>(sec, 0, kMaxLimitSeconds) * 1000);
}

}  // namespace velmar::service
