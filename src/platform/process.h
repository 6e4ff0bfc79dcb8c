// Starting another program without a shell and without waiting for it.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace velmar::platform {

// Starts program (looked up on PATH) with args, each passed as one argument
// as is, its standard streams on /dev/null; does not wait and never reaps the
// child, which outlives the caller. Fails, naming the program and the system's
// reason, when the program cannot be started (not found, not executable).
Result<void> StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmar::platform
