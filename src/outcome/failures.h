// The failures every command words alike: a failure in a category with its
// instruction, a local check that did not pass and a rejected command line.
#pragma once

#include <optional>
#include <string>

#include "outcome/outcome.h"

namespace velmar::outcome {

// The envelope of command's failure in category c, readable as its
// instruction.
AgentError Failure(const std::string& command, ErrorCategory c, std::string instruction,
                   std::optional<std::string> resumeCommand = std::nullopt);

// A local check that failed: "bad_request" with the instruction.
AgentError BadRequest(const std::string& command, const std::string& instruction);

// A command line that the parser rejected; usage, when given, follows the
// readable line.
AgentError UsageError(const std::string& command, const std::string& parserError,
                      std::string usage = "");

}  // namespace velmar::outcome
