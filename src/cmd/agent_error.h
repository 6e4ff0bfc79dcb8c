// The error envelope that every failing command reports.
#pragma once

#include <optional>
#include <string>

namespace velmar::cmd {

struct AgentError {
  std::string Command;
  std::string Category;
  bool Recoverable = false;
  std::optional<std::string> ResumeCommand;
  std::string Instruction;
};

}  // namespace velmar::cmd
