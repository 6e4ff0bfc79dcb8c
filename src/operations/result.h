// The result operation's parameters and the checks of what a caller gave,
// in its words.
#pragma once

#include <variant>

#include "jobs/result.h"
#include "operations/params.h"
#include "outcome/outcome.h"

namespace velmar::operations {

// The result's parameters: the flags in the order help lists them, the tool
// arguments in the order its schema and its faults list them.
const Table& ResultParams();

// Checks v in the words of its surface, in this order: wait_seconds (a
// tool's), the ticker, --wait-timeout only with --wait, the job id (not
// empty, "." or ".."), then --dial-timeout and --wait-timeout within their
// bounds. The input, its ticker trimmed (a tool's wait_seconds is its wait,
// none when 0), or the "bad_request" failure of the first fault.
std::variant<jobs::ResultInput, outcome::AgentError> CheckResult(const Values& v);

}  // namespace velmar::operations
