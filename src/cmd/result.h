// The result command's operation.
#pragma once

#include <string>

#include "client/http_client.h"
#include "platform/writer.h"

namespace velmar::cmd {

// Fetches the job and prints it; returns the exit code (0, 1 or 2).
int runResult(platform::Writer& out, platform::Writer& err, bool jsonMode, client::Client& c,
              const std::string& ticker, const std::string& jobID);

}  // namespace velmar::cmd
