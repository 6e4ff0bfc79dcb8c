// Fuzz target for the MCP server's message decoding: the input is the host's
// side of the stdio conversation, one JSON-RPC message a line. Tool calls run
// against an environment without credentials, so each ends before any
// request. Every line the server writes is one JSON object with "jsonrpc"
// "2.0" and valid UTF-8, a response carries an "id" and either "result" or
// "error", and nothing is written but whole lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mcp/server.h"
#include "platform/env.h"
#include "platform/json/json.h"
#include "platform/reader.h"
#include "platform/writer.h"

namespace {

using velmar::platform::json::Document;
using velmar::platform::json::Kind;
using velmar::platform::json::Node;

const Node* member(const Node& obj, std::string_view name) {
  for (const auto& [k, v] : obj.Members) {
    if (k == name) return &v;
  }
  return nullptr;
}

void checkLine(std::string_view line) {
  FUZZ_CHECK(velmar::fuzz::IsValidUtf8(line), "a line is not valid UTF-8");
  auto doc = Document::Parse(line);
  FUZZ_CHECK(doc.has_value(), "a line is not JSON");
  const Node& msg = doc->Root();
  FUZZ_CHECK(msg.Kind == Kind::Object, "a message is not an object");
  const Node* version = member(msg, "jsonrpc");
  FUZZ_CHECK(version != nullptr && version->Kind == Kind::String && version->Text == "2.0",
             "a message lacks jsonrpc 2.0");
  if (member(msg, "method") != nullptr) return;  // a notification of the server
  FUZZ_CHECK(member(msg, "id") != nullptr, "a response lacks its id");
  FUZZ_CHECK((member(msg, "result") != nullptr) != (member(msg, "error") != nullptr),
             "a response needs exactly one of result and error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  velmar::platform::StringLineReader in(input);
  velmar::platform::StringWriter out, err;
  // No credentials anywhere: a tool call fails before it could reach a network.
  velmar::platform::MapEnvironment env(
      {{"BRAXLUND_CONFIG_DIR", "/nonexistent/velmar-fuzz"}, {"HOME", "/nonexistent/velmar-fuzz"}});
  velmar::mcp::ServeMcp(in, out, err, env, "http://127.0.0.1:9", "dev");
  const std::string all = out.Text();
  std::string_view text = all;
  FUZZ_CHECK(text.empty() || text.back() == '\n', "output ends inside a line");
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    checkLine(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return 0;
}
