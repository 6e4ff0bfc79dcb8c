// The tool calls of the MCP server: arguments checked and their faults
// worded with the tools' argument names, then the query or result command run
// for its outcome, which becomes the tool result as the document --json
// prints for it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "client/cancellation.h"
#include "cmd/outcome.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/json/json.h"

namespace velmar::cmd {

// What one call may use besides its arguments.
struct ToolCallDeps {
  const platform::Environment* Env = nullptr;
  std::string Server;  // the --server given to the mcp command
  // Cancelled when the host cancels the call; the stream stops at once.
  client::Cancellation* Stop = nullptr;
  // Progress of a query: each phase and each kept evidence; may be empty.
  std::function<void(const std::string& message)> OnProgress;
  // Called on the call's thread once the query's stream names its job; may
  // be empty.
  std::function<void(const std::string& jobID)> OnJobID;
  // The query streams until its end whatever wait_seconds says: its job has
  // become a task that the host polls instead of waiting.
  bool StreamToEnd = false;
  // The clock that velmar_result's wait runs on.
  const platform::Clock* Clock = nullptr;
};

// How long velmar_result sleeps between two reads of a running job.
inline constexpr int64_t kResultPollMs = 2000;

// velmar_query: the query command with the arguments as its flags, stopped
// after wait_seconds once the job id is known.
Outcome callQueryTool(const platform::json::Node& args, const ToolCallDeps& deps);
// velmar_result: the result command, read again while the job runs for up
// to wait_seconds.
Outcome callResultTool(const platform::json::Node& args, const ToolCallDeps& deps);

// Reads a job with read() until it is no longer running ("result_not_ready")
// or waitSec seconds of clock have passed, sleeping intervalMs between two
// reads; a cancelled stop ends the wait with the last read.
Outcome waitForJob(const std::function<Outcome()>& read, int64_t waitSec, int64_t intervalMs,
                   const platform::Clock& clock, const client::Cancellation* stop);

// The tools/call result for an outcome: its --json document as text and as
// structuredContent, isError when its exit code is not 0.
std::map<std::string, platform::json::Value> toolResultMembers(const Outcome& o);
platform::json::Value toolResult(const Outcome& o);

}  // namespace velmar::cmd
