// The tool calls of the MCP server: arguments checked like the command line
// checks its flags, then the query or result command run under --json with
// its stdout caught, so a tool result is the command's own document.
#pragma once

#include <functional>
#include <string>

#include "client/cancellation.h"
#include "platform/env.h"
#include "platform/json/json.h"

namespace velmar::cmd {

// What one call may use besides its arguments.
struct ToolCallDeps {
  const platform::Environment* env = nullptr;
  std::string server;  // the --server given to the mcp command
  // Cancelled when the host cancels the call; the stream stops at once.
  client::Cancellation* stop = nullptr;
  // Progress of a query: each phase and each kept evidence; may be empty.
  std::function<void(const std::string& message)> onProgress;
};

// What the command printed on stdout under --json and its exit code.
struct ToolOutcome {
  int code = 0;
  std::string document;
};

// velmar_query: the query command with the arguments as its flags, stopped
// after wait_seconds once the job id is known.
ToolOutcome callQueryTool(const platform::json::Node& args, const ToolCallDeps& deps);
// velmar_result: the result command.
ToolOutcome callResultTool(const platform::json::Node& args, const ToolCallDeps& deps);

// The tools/call result for an outcome: the document as text and as
// structuredContent, isError when the exit code is not 0.
platform::json::Value toolResult(const ToolOutcome& o);

}  // namespace velmar::cmd
