// Failures worded the same way by every command.
#include "outcome/failures.h"

#include "outcome/sanitize.h"

namespace velmar::outcome {

AgentError Failure(const std::string& command, ErrorCategory c, std::string instruction,
                   std::optional<std::string> resumeCommand) {
  return {.Command = command,
          .Category = c,
          .ResumeCommand = std::move(resumeCommand),
          .Instruction = std::move(instruction)};
}

AgentError BadRequest(const std::string& command, const std::string& instruction) {
  return Failure(command, ErrorCategory::BadRequest, instruction);
}

AgentError UsageError(const std::string& command, const std::string& parserError,
                      std::string usage) {
  AgentError e =
      BadRequest(command, "命令用法错误：" + SanitizeDetail(parserError) + " 修正参数后重试。");
  e.Usage = std::move(usage);
  return e;
}

}  // namespace velmar::outcome
