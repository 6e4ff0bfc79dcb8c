// Maps a failed request (an HTTP status, or 0 without one) to an envelope.
#pragma once

#include <optional>
#include <string>

#include "cmd/agent_error.h"

namespace velmar::cmd {

AgentError classifyAuthOutcome(const std::string& command, int status, const std::string& detail,
                               const std::optional<std::string>& resumeCommand);
AgentError ClassifyLogin(int status, const std::string& detail);
AgentError ClassifyQuery(const std::string& command, int status, const std::string& detail);

}  // namespace velmar::cmd
