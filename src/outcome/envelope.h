// How failures and larger JSON documents leave the program: the error
// envelope in JSON or human form, and indented JSON with its fall-back.
// Only the printer calls these.
#pragma once

#include <string>

#include "outcome/outcome.h"
#include "platform/json/json.h"
#include "platform/writer.h"

namespace velmar::outcome {

// The envelope as one compact JSON line (with its line feed): command,
// error, recoverable (from the category table), resume_command (null when
// absent) and instruction, in that order.
std::string encodeEnvelope(const AgentError& e);

// Under jsonMode the envelope goes to out as one JSON line; otherwise
// "[velmar] <command> <readable or instruction>" goes to err, followed by the
// usage text when there is one. Returns code unchanged.
int emitAgentError(platform::Writer& out, platform::Writer& err, bool jsonMode, int code,
                   const AgentError& e);

// What a JSON output becomes when it cannot be encoded at all.
inline constexpr const char* kEncodeFailedDocument =
    R"({"error":"output_encode_failed","recoverable":false})";

// Writes value as indented JSON and a line feed. When it cannot be encoded,
// a string-keyed object is retried without its "evidences" and "stats"
// entries; failing that (or for any other value) the fixed
// output_encode_failed object is written.
void writeJSON(platform::Writer& w, const platform::json::Value& value);

}  // namespace velmar::outcome
