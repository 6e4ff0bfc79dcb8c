// The error categories that velmar reports under "error" in its JSON output,
// with their exit codes; the manual page lists them from here.
#pragma once

#include <vector>

namespace velmar::cmd {

struct ErrorCategory {
  const char* Name;  // the value of the "error" key
  int ExitCode;
  bool Recoverable;     // whether trying again (or the resume command) can help
  const char* Meaning;  // when it is reported, for the manual page
};

// Every category any command can emit, in the order the manual lists them.
const std::vector<ErrorCategory>& ErrorCategories();

}  // namespace velmar::cmd
