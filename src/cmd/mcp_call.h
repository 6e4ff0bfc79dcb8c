// The tool calls of the MCP server: arguments checked like the command line
// checks its flags, then the query or result command run for its outcome,
// which becomes the tool result as the document --json prints for it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/cancellation.h"
#include "cmd/kept_fragments.h"
#include "cmd/outcome.h"
#include "platform/env.h"
#include "platform/json/json.h"
#include "platform/writer.h"

namespace velmar::cmd {

// What one call may use besides its arguments.
struct ToolCallDeps {
  const platform::Environment* Env = nullptr;
  std::string Server;  // the --server given to the mcp command
  // Cancelled when the host cancels the call; the stream stops at once.
  client::Cancellation* Stop = nullptr;
  // Progress of a query: each phase and each kept evidence; may be empty.
  std::function<void(const std::string& message)> OnProgress;
  // What the evidence fragments of every call of the server are kept
  // within together; null: each query has a budget of its own.
  std::shared_ptr<FragmentBudget> Budget;
};

// velmar_query: the query command with the arguments as its flags, stopped
// after wait_seconds once the job id is known.
Outcome callQueryTool(const platform::json::Node& args, const ToolCallDeps& deps);
// velmar_result: the result command.
Outcome callResultTool(const platform::json::Node& args, const ToolCallDeps& deps);

// The tools/call result for an outcome: its --json document as text and as
// structuredContent, isError when its exit code is not 0.
platform::json::Value toolResult(const Outcome& o);

// The JSON-RPC response to request id (its compact JSON text) carrying
// toolResult(o), written to w as one line in pieces as it is made: the
// document is printed twice, quoted as the text and on one line as
// structuredContent, and never held whole, so a large result costs no more
// than the evidence it was printed from.
void writeToolResponse(platform::Writer& w, const std::string& id, const Outcome& o);

}  // namespace velmar::cmd
