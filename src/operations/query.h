// The query operation's parameters and its surface side: the checks of what
// a caller gave, in its words, and the run of a checked query.
#pragma once

#include <string>
#include <variant>

#include "operations/params.h"
#include "outcome/outcome.h"
#include "platform/env.h"
#include "query/query.h"

namespace velmar::operations {

// The query's parameters: the flags in the order help lists them, the tool
// arguments in the order its schema and its faults list them.
const Table& QueryParams();

// Checks v in the words of its surface, in this order: wait_seconds (a
// tool's), the ticker, dial and idle time limits, then --wait-timeout (only
// with --follow, within its bounds). The input, its ticker trimmed, or the
// "bad_request" failure of the first fault. The time window is checked by
// QueryCommand, once the credentials are there.
std::variant<query::QueryInput, outcome::AgentError> CheckQuery(const Values& v);

// The checked query run: sets up the client from the credentials and the
// endpoint (server, else env), checks the time window (asof and range, in
// deps.Words), then runs query::runQuery. deps.Client is set here.
outcome::Outcome QueryCommand(query::QueryDeps deps, const std::string& server,
                              const platform::Environment& env);

// The time window's fault in words: asof and range both given, or a range
// not of the form start..end.
std::optional<std::string> windowFault(const query::QueryInput& in, service::Surface words);

}  // namespace velmar::operations
