// The words a user-facing text names its inputs and its next step with: the
// command line's flags and commands, or the MCP tools' arguments and tools.
// Every text that names an argument or the way to fetch a job takes them
// from here, so the two surfaces never drift apart text by text.
#pragma once

#include <string>
#include <string_view>

namespace velmar::service {

enum class Surface {
  CommandLine,  // flags (--ticker), the result command and its resume_command
  Tool,         // tool arguments (ticker), velmar_result and its arguments
};

// How the surface names the input that the tools call name ("ticker",
// "dial_timeout"): that name, or its flag ("--ticker", "--dial-timeout").
std::string argName(Surface s, std::string_view name);

// The next step that fetches the job later: "用 resume_command 取该 job" on
// the command line; on the tool surface, velmar_result with its arguments
// (ticker, job_id, wait_seconds).
std::string fetchLaterStep(Surface s, const std::string& ticker, const std::string& jobID);

// The default wait_seconds named in a next step: under a host's usual 60 s
// request timeout.
inline constexpr int kToolWaitSeconds = 50;

}  // namespace velmar::service
