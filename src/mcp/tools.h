// What the MCP server tells a host about itself: the protocol revisions it
// speaks, its instructions and the two tools with their schemas.
#pragma once

#include <map>
#include <string>

#include "platform/json/json.h"
#include "service/time_limits.h"

namespace velmar::mcp {

// The stateless revision: every request names it in its _meta, no
// handshake. The two revisions below it open with initialize; the newer is
// answered to a client that asks initialize for one we do not speak.
inline constexpr const char* kMcpModernRevision = "2026-07-28";
inline constexpr const char* kMcpLatestRevision = "2025-11-25";
inline constexpr const char* kMcpOlderRevision = "2025-06-18";

// The extension that turns a long tools/call into a task polled later.
inline constexpr const char* kTasksExtension = "io.modelcontextprotocol/tasks";

inline constexpr const char* kQueryTool = "velmar_query";
inline constexpr const char* kResultTool = "velmar_result";
// The _meta key under which progress notifications carry the job id.
inline constexpr const char* kJobIDMetaKey = "io.velmar/job_id";

// How long velmar_query waits for the end of a stream unless told otherwise.
inline constexpr int64_t kDefaultWaitSeconds = service::kDefaultToolWaitSeconds;
// The most wait_seconds either tool takes: one call waits an hour at most.
inline constexpr int64_t kMaxWaitSeconds = service::kMaxToolWaitSeconds;

// How long a host may keep what server/discover and tools/list said: both
// change only with the binary.
inline constexpr int64_t kMcpListTtlMs = 3600000;

// The result of initialize for a client that asked for requested.
platform::json::Value mcpInitializeResult(const std::string& requested, const std::string& version);

// Every revision the server speaks, the stateless one first.
platform::json::Value mcpSupportedVersions();

// The result of server/discover, without what every stateless result
// carries (resultType and the server in _meta).
std::map<std::string, platform::json::Value> mcpDiscoverResult();

// The result of tools/list: both tools, always in this order, with title,
// description, annotations, input and output schema.
std::map<std::string, platform::json::Value> mcpToolList();

}  // namespace velmar::mcp
