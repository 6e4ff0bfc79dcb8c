// The tool calls of the MCP server: arguments checked and their faults
// worded with the tools' argument names, then the query or result command run
// for its outcome, which becomes the tool result as the document --json
// prints for it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "jobs/progress.h"
#include "outcome/outcome.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/json/json.h"
#include "platform/memory_budget.h"
#include "platform/writer.h"
#include "service/debug_trace.h"

namespace velmar::mcp {

// What one call may use besides its arguments.
struct ToolCallDeps {
  const platform::Environment* Env = nullptr;
  std::string Server;  // the --server given to the mcp command
  // The call's one cancellation, cancelled when the host cancels the call
  // (or its task, or the server ends): all that the call does stops at once.
  platform::Cancellation* Stop = nullptr;
  // Told of a query's progress and of a wait's polls on the call's thread;
  // may be null.
  jobs::ProgressSink* Progress = nullptr;
  service::DebugTrace Debug;  // on stderr, never on the protocol's stdout
  // The query streams until its end whatever wait_seconds says: its job has
  // become a task that the host polls instead of waiting.
  bool StreamToEnd = false;
  // The clock that the waits of both tools run on; null: the monotonic clock.
  const platform::Clock* Clock = nullptr;
  // What the evidence fragments of every call of the server are kept
  // within together; null: each query has a budget of its own.
  std::shared_ptr<platform::MemoryBudget> Budget;
};

// velmar_query: the query command with the arguments as its flags, stopped
// after wait_seconds once the job id is known.
outcome::Outcome callQueryTool(const platform::json::Node& args, const ToolCallDeps& deps);
// velmar_result: the result command, read again while the job runs for up
// to wait_seconds.
outcome::Outcome callResultTool(const platform::json::Node& args, const ToolCallDeps& deps);

// The tools/call result for an outcome: its --json document as text and as
// structuredContent, isError when its exit code is not 0.
std::map<std::string, platform::json::Value> toolResultMembers(const outcome::Outcome& o);

// The tools/call result for an outcome, toolResultMembers(o) as one JSON
// object, written to w in pieces as it is made: the document is printed
// twice, quoted as the text and on one line as structuredContent, and never
// held whole, so a large result costs no more than the evidence it was
// printed from. extraMembers, when not empty, is more of the result's
// members as JSON text, each after a comma (",\"resultType\":\"complete\"").
void writeToolResult(platform::Writer& w, const outcome::Outcome& o,
                     std::string_view extraMembers = {});

}  // namespace velmar::mcp
