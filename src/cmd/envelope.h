// How failures and larger JSON documents leave the program: the error
// envelope in JSON or human form, and indented JSON with its fall-back.
#pragma once

#include <string>

#include "cmd/agent_error.h"
#include "platform/json/json.h"
#include "platform/writer.h"

namespace velmar::cmd {

// The envelope as one compact JSON line (with its line feed).
std::string encodeEnvelope(const AgentError& e);

// Under jsonMode the envelope goes to out as one JSON line; otherwise
// "[velmar] <command> <instruction>" goes to err. Returns code unchanged.
int emitAgentError(platform::Writer& out, platform::Writer& err, bool jsonMode, int code,
                   const AgentError& e);

// A local check that failed: the "bad_request" envelope (not recoverable, no
// resume command) for command with instruction; returns 1.
int emitBadRequest(platform::Writer& out, platform::Writer& err, bool jsonMode,
                   const std::string& command, const std::string& instruction);

// Writes value as indented JSON and a line feed. When it cannot be encoded,
// a string-keyed object is retried without its "evidences" and "stats"
// entries; failing that (or for any other value) the fixed
// output_encode_failed object is written.
void writeJSON(platform::Writer& w, const platform::json::Value& value);

}  // namespace velmar::cmd
