// The surfaces a user-facing text speaks to, and the next step that fetches
// a job in each one's words: the command line's result command, or the MCP
// tool velmar_result with its arguments. A text that names a parameter takes
// its name from the operation's parameter table instead.
#pragma once

#include <string>

#include "service/time_limits.h"

namespace velmar::service {

enum class Surface {
  CommandLine,  // flags (--ticker), the result command and its resume_command
  Tool,         // tool arguments (ticker), velmar_result and its arguments
};

// The next step that fetches the job later: "用 resume_command 取该 job" on
// the command line; on the tool surface, velmar_result with its arguments
// (ticker, job_id, wait_seconds).
std::string FetchLaterStep(Surface s, const std::string& ticker, const std::string& jobID);

// The wait_seconds named in a next step.
inline constexpr int64_t kToolWaitSeconds = kDefaultToolWaitSeconds;

}  // namespace velmar::service
