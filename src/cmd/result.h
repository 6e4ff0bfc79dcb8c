// The result command's operation.
#pragma once

#include <string>

#include "client/http_client.h"
#include "cmd/debug_trace.h"
#include "cmd/job.h"
#include "cmd/outcome.h"
#include "platform/env.h"
#include "platform/error.h"

namespace velmar::cmd {

// The outcome of fetching job jobID of ticker, from what the fetch brought:
// the result, or why there is none. The outcome keeps the fetched reply.
Outcome resultOutcome(const std::string& ticker, const std::string& jobID,
                      platform::Result<FetchedJob> got);

// Checks the ticker, fetches the job and resolves the fetch.
Outcome runResult(client::Client& c, const std::string& ticker, const std::string& jobID);

// The result command after its command line was parsed: trims and checks the
// ticker, sets up the client (server, else env) and runs runResult.
Outcome resultCommand(const std::string& ticker, const std::string& jobID,
                      const std::string& server, const platform::Environment& env,
                      DebugTrace debug = {});

}  // namespace velmar::cmd
