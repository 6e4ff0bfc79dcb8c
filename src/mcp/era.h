// How a request speaks: with the stateless revision's _meta, or as a client
// that opened with initialize; and its result shaped to match.
#pragma once

#include <map>
#include <string>

#include "platform/json/json.h"

namespace velmar::mcp {

// A request with the stateless revision's _meta is Modern, and Tasks when
// its client takes tasks; one without it is answered as after initialize.
struct Era {
  bool Modern = false;
  bool Tasks = false;
};

// A result as the request's era has it: a stateless one says what kind of
// result it is (resultType "complete" unless result names one) and names
// the server, version as it calls itself.
platform::json::Value shaped(std::map<std::string, platform::json::Value> result, const Era& era,
                             const std::string& version);

// The members shaped() adds, as JSON text after a comma each; empty for a
// request of the handshake revisions.
std::string shapedMembers(const Era& era, const std::string& version);

}  // namespace velmar::mcp
