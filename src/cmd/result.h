// The result command's operation.
#pragma once

#include <string>

#include "client/http_client.h"
#include "platform/env.h"
#include "platform/writer.h"

namespace velmar::cmd {

// Fetches the job and prints it; returns the exit code (0, 1 or 2).
int runResult(platform::Writer& out, platform::Writer& err, bool jsonMode, client::Client& c,
              const std::string& ticker, const std::string& jobID);

// The result command after its command line was parsed: trims and checks the
// ticker, sets up the client (server, else env) and runs runResult.
int resultCommand(platform::Writer& out, platform::Writer& err, bool jsonMode,
                  const std::string& ticker, const std::string& jobID, const std::string& server,
                  const platform::Environment& env);

}  // namespace velmar::cmd
