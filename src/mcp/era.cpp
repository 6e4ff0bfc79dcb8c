// The result shape of each revision: a stateless result names its kind and
// the server in _meta; a result after initialize carries nothing more.
#include "mcp/era.h"

namespace velmar::mcp {

using platform::json::Value;

namespace {

constexpr const char* kServerInfoKey = "io.modelcontextprotocol/serverInfo";

Value serverMeta(const std::string& version) {
  return Value::Object(
      {{kServerInfoKey, Value::Object({{"name", "velmar"}, {"version", version}})}});
}

}  // namespace

Value shaped(std::map<std::string, Value> result, const Era& era, const std::string& version) {
  if (era.Modern) {
    result.emplace("resultType", "complete");
    result["_meta"] = serverMeta(version);
  }
  return Value::Object(std::move(result));
}

std::string shapedMembers(const Era& era, const std::string& version) {
  if (!era.Modern) return "";
  auto meta = platform::json::Encode(serverMeta(version));
  return ",\"_meta\":" + (meta ? *meta : std::string("{}")) + ",\"resultType\":\"complete\"";
}

}  // namespace velmar::mcp
