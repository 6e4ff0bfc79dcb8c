// The MCP server over stdio: JSON-RPC 2.0 messages one per line, each tool
// call on its own thread, cancellation and ping answered while queries run.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/reader.h"
#include "platform/writer.h"
#include "service/debug_trace.h"

namespace velmar::mcp {

// The longest request line read; a longer one is a parse error.
inline constexpr size_t kMcpMaxLineBytes = size_t{32} << 20;

// Serves requests from in until it ends, writing every protocol message to
// out as one line, under one lock (a tool result in several writes, any
// other message in one); err gets diagnostics only. server is the
// --server value every call resolves its endpoint from; version is what
// the server calls itself. At the end of in the
// running calls are cancelled and waited for briefly; returns 0. debug
// traces every call's set-up and exchanges on err. clock is what the calls'
// waits run on and what task times are read from; null: the monotonic
// clock.
int ServeMcp(platform::LineReader& in, platform::Writer& out, platform::Writer& err,
             const platform::Environment& env, const std::string& server,
             const std::string& version, service::DebugTrace debug = {},
             const platform::Clock* clock = &platform::MonotonicClock());

}  // namespace velmar::mcp
