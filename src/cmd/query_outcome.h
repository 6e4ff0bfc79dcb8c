// The end of a query: one output and the exit code for what a stream brought.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd/query.h"
#include "cmd/query_stream.h"
#include "platform/error.h"

namespace velmar::cmd {

// Prints the one output for the stream's outcome o and the error res that
// ended it, recovering the job by id when the stream broke; returns the exit
// code.
int resolveQueryOutcome(const StreamOutcome& o, const platform::Result<void>& res,
                        const QueryDeps& deps);

// The number of elements of a JSON array; 0 for anything else.
int64_t countArray(std::string_view raw);

}  // namespace velmar::cmd
