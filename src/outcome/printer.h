// The one printer: turns an outcome into its output, one JSON document on
// stdout under --json, otherwise readable text (results on stdout,
// diagnostics on stderr).
#pragma once

#include <string>

#include "outcome/outcome.h"
#include "platform/writer.h"

namespace velmar::outcome {

// Writes o in the form jsonMode chooses and returns its exit code.
int PrintOutcome(const Outcome& o, platform::Writer& out, platform::Writer& err, bool jsonMode);

// The document PrintOutcome writes on stdout under --json, without its final
// line feed.
std::string JsonDocument(const Outcome& o);

}  // namespace velmar::outcome
