// JSON-RPC 2.0 framing for the MCP server: the error codes it answers with,
// reading the members of a request, and the output that frames every
// response and notification and writes each as one line under one lock.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/json.h"
#include "platform/writer.h"

namespace velmar::mcp {

// Every error code the server answers with.
enum class ErrorCode : int {
  ParseError = -32700,
  InvalidRequest = -32600,
  MethodNotFound = -32601,
  InvalidParams = -32602,
  InternalError = -32603,
  // Codes of this server's own (the implementation-defined range).
  Busy = -32000,
  LocalResource = -32001,
  // Codes of the stateless revision.
  MissingCapability = -32021,
  UnsupportedVersion = -32022,
};

// The member of an object node with exactly this name (the last of several),
// or null; null for a node that is no object.
const platform::json::Node* member(const platform::json::Node& obj, std::string_view name);

// An id or progress token as its compact JSON text, or "" when it is
// neither a string nor a number.
std::string tokenText(const platform::json::Node* n);

// The protocol's stdout. Each message goes out as one line, whole before the
// next one starts; one built in memory goes out in a single write. A message
// whose raw fragments do not encode is not sent: err gets a line instead.
class Output {
 public:
  Output(platform::Writer& out, platform::Writer& err) : out_(out), err_(err) {}

  // The response to request id (its compact JSON text) carrying result.
  void result(std::string_view id, const platform::json::Value& result);

  // The error response to request id, with data when given.
  void error(std::string_view id, ErrorCode code, const std::string& message,
             std::optional<platform::json::Value> data = std::nullopt);

  // The response to request id whose result writeResult puts out in pieces
  // as it is made, so that it is never held whole; it writes exactly one
  // JSON value.
  void streamResult(std::string_view id, const std::function<void(platform::Writer&)>& writeResult);

  // A notification of method with params.
  void notify(const std::string& method, platform::json::Value params);

 private:
  enum class Reply { Result, Error };
  // Every response goes through here: the frame around the value that
  // writeValue puts out.
  void respond(std::string_view id, Reply kind,
               const std::function<void(platform::Writer&)>& writeValue);
  void respondWith(std::string_view id, Reply kind, const platform::json::Value& value);
  // The encoded value, or nullopt after telling err.
  std::optional<std::string> encode(const platform::json::Value& v);

  platform::Writer& out_;
  platform::Writer& err_;
  std::mutex mu_;  // one message at a time
};

}  // namespace velmar::mcp
