// Starting another program without a shell and without waiting for it.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace velmar::platform {

// Starts program (looked up on PATH) with args, its standard streams on
// /dev/null; does not wait. Fails when the program cannot be started.
Result<void> StartDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace velmar::platform
