// What the MCP server tells a host about itself: the protocol revisions it
// speaks, its instructions and the two tools with their schemas.
#pragma once

#include <string>

#include "platform/json/json.h"

namespace velmar::cmd {

// The newest protocol revision, answered to a client that asks for one we
// do not speak, and the older one that is answered as asked.
inline constexpr const char* kMcpLatestRevision = "2025-11-25";
inline constexpr const char* kMcpOlderRevision = "2025-06-18";

inline constexpr const char* kQueryTool = "velmar_query";
inline constexpr const char* kResultTool = "velmar_result";

// How long velmar_query waits for the end of a stream unless told otherwise.
inline constexpr int64_t kDefaultWaitSeconds = 50;

// The result of initialize for a client that asked for requested.
platform::json::Value mcpInitializeResult(const std::string& requested, const std::string& version);

// The result of tools/list: both tools with title, description, input and
// output schema.
platform::json::Value mcpToolList();

}  // namespace velmar::cmd
