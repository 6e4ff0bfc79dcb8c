// The JSON-RPC framing: every response, however its result is made, opens
// with the one head built here and closes with the one tail.
#include "mcp/jsonrpc.h"

#include "outcome/note.h"

namespace velmar::mcp {

using platform::json::Node;
using platform::json::Value;

namespace {

// What follows a response's result or error value.
constexpr std::string_view kFrameTail = "}\n";

// A response's text up to its result or error value. The members stand in
// the order the encoder sorts an object's keys into.
std::string frameHead(std::string_view id, bool isError) {
  std::string head = "{\"id\":";
  head.append(id);
  head.append(isError ? ",\"jsonrpc\":\"2.0\",\"error\":" : ",\"jsonrpc\":\"2.0\",\"result\":");
  return head;
}

// Pieces up to this size are gathered before they go out.
constexpr size_t kGatherBytes = 4096;

// Writes a frame around the pieces it is given: the head goes out with the
// first piece and the tail with the last, and small pieces in between are
// gathered, so that a value in small pieces costs few writes.
class FrameWriter : public platform::Writer {
 public:
  FrameWriter(platform::Writer& w, std::string head) : w_(w), held_(std::move(head)) {}
  void Write(std::string_view text) override {
    if (held_.size() + text.size() <= kGatherBytes) {
      held_.append(text);
      return;
    }
    if (!held_.empty()) w_.Write(held_);
    held_.clear();
    if (text.size() <= kGatherBytes) {
      held_.append(text);
    } else {
      w_.Write(text);
    }
  }
  void Close() {
    held_.append(kFrameTail);
    w_.Write(held_);
  }

 private:
  platform::Writer& w_;
  std::string held_;
};

}  // namespace

const Node* member(const Node& obj, std::string_view name) {
  if (obj.Kind != platform::json::Kind::Object) return nullptr;
  const Node* found = nullptr;
  for (const auto& [k, v] : obj.Members) {
    if (k == name) found = &v;
  }
  return found;
}

std::string tokenText(const Node* n) {
  if (n == nullptr ||
      (n->Kind != platform::json::Kind::String && n->Kind != platform::json::Kind::Number))
    return "";
  auto c = platform::json::Compact(n->Raw);
  return c ? *c : "";
}

void Output::result(std::string_view id, const Value& result) {
  respondWith(id, Reply::Result, result);
}

void Output::error(std::string_view id, ErrorCode code, const std::string& message,
                   std::optional<Value> data) {
  std::map<std::string, Value> error = {{"code", static_cast<int>(code)}, {"message", message}};
  if (data) error["data"] = std::move(*data);
  respondWith(id, Reply::Error, Value::Object(std::move(error)));
}

void Output::streamResult(std::string_view id,
                          const std::function<void(platform::Writer&)>& writeResult) {
  respond(id, Reply::Result, writeResult);
}

void Output::notify(const std::string& method, Value params) {
  auto text = encode(
      Value::Object({{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}));
  if (!text) return;
  text->append("\n");
  std::lock_guard<std::mutex> lock(mu_);
  out_.Write(*text);
}

void Output::respond(std::string_view id, Reply kind,
                     const std::function<void(platform::Writer&)>& writeValue) {
  std::lock_guard<std::mutex> lock(mu_);
  FrameWriter framed(out_, frameHead(id, kind == Reply::Error));
  writeValue(framed);
  framed.Close();
}

void Output::respondWith(std::string_view id, Reply kind, const Value& value) {
  auto text = encode(value);
  if (!text) return;
  // A value in memory makes the line in one write, whatever its size.
  std::string line = frameHead(id, kind == Reply::Error);
  line.reserve(line.size() + text->size() + kFrameTail.size());
  line.append(*text).append(kFrameTail);
  std::lock_guard<std::mutex> lock(mu_);
  out_.Write(line);
}

std::optional<std::string> Output::encode(const Value& v) {
  auto text = platform::json::Encode(v);
  if (!text) {
    outcome::Note(err_, outcome::CleanText::Own("mcp: 消息编码失败：" + text.error().Message()));
    return std::nullopt;
  }
  return std::move(*text);
}

}  // namespace velmar::mcp
