// The tool calls of the MCP server: arguments checked and their faults
// worded with the tools' argument names, then the query or result command run
// for its outcome, which becomes the tool result as the document --json
// prints for it.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "client/cancellation.h"
#include "cmd/debug_trace.h"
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
  DebugTrace Debug;  // on stderr, never on the protocol's stdout
  // Called on the call's thread once the query's stream names its job; may
  // be empty.
  std::function<void(const std::string& jobID)> OnJobID;
  // The query streams until its end whatever wait_seconds says: its job has
  // become a task that the host polls instead of waiting.
  bool StreamToEnd = false;
  // The clock that the waits of both tools run on; null: the monotonic clock.
  const platform::Clock* Clock = nullptr;
};

// velmar_query: the query command with the arguments as its flags, stopped
// after wait_seconds once the job id is known.
Outcome callQueryTool(const platform::json::Node& args, const ToolCallDeps& deps);
// velmar_result: the result command, read again while the job runs for up
// to wait_seconds.
Outcome callResultTool(const platform::json::Node& args, const ToolCallDeps& deps);

// The tools/call result for an outcome: its --json document as text and as
// structuredContent, isError when its exit code is not 0.
std::map<std::string, platform::json::Value> toolResultMembers(const Outcome& o);
platform::json::Value toolResult(const Outcome& o);

}  // namespace velmar::cmd
