// Tests of the response frames: a frame is byte for byte what the encoder
// makes of the whole message, whether its value is written whole or in
// pieces, and a value in memory makes its line in one write.
#include "mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmar::mcp {
namespace {

using platform::json::Value;

// Keeps every write apart.
class PieceWriter : public platform::Writer {
 public:
  void Write(std::string_view text) override { Pieces.emplace_back(text); }
  std::string Text() const {
    std::string all;
    for (const auto& p : Pieces) all += p;
    return all;
  }
  std::vector<std::string> Pieces;
};

std::string encoded(const Value& v) {
  auto text = platform::json::Encode(v);
  EXPECT_TRUE(text) << text.error().Message();
  return text ? *text : "";
}

TEST(Output, FramesMatchTheEncodedMessage) {
  const std::string big(10000, 'x');
  const struct {
    const char* Name;
    std::string Id;
    Value Result;
  } cases[] = {
      {"empty result, number id", "7", Value::Object({})},
      {"string id", "\"a\\u003cb\"", Value::Object({{"z", 1}, {"a", "<&>"}})},
      {"null id", "null", Value::Object({{"text", big}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string want =
        encoded(
            Value::Object({{"jsonrpc", "2.0"}, {"id", Value::Raw(c.Id)}, {"result", c.Result}})) +
        "\n";
    PieceWriter out;
    platform::StringWriter err;
    Output o(out, err);
    o.result(c.Id, c.Result);
    EXPECT_EQ(out.Pieces, std::vector<std::string>{want});

    // The same value in pieces of every size, from one byte to past the
    // gathering limit, makes the same line.
    const std::string text = encoded(c.Result);
    for (size_t size : {size_t{1}, size_t{100}, size_t{5000}}) {
      PieceWriter streamed;
      Output so(streamed, err);
      so.streamResult(c.Id, [&](platform::Writer& w) {
        for (size_t i = 0; i < text.size(); i += size) w.Write(text.substr(i, size));
      });
      EXPECT_EQ(streamed.Text(), want) << "pieces of " << size;
    }
    EXPECT_EQ(err.Text(), "");
  }
}

TEST(Output, ErrorFramesCarryCodeMessageAndData) {
  PieceWriter out;
  platform::StringWriter err;
  Output o(out, err);
  o.error("1", ErrorCode::MethodNotFound, "Method not found: x");
  o.error("\"q\"", ErrorCode::UnsupportedVersion, "Unsupported protocol version",
          Value::Object({{"requested", "1999"}}));
  EXPECT_EQ(out.Text(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not "
            "found: x\"}}\n"
            "{\"id\":\"q\",\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32022,\"data\":{\"requested\":"
            "\"1999\"},\"message\":\"Unsupported protocol version\"}}\n");
  EXPECT_EQ(out.Pieces.size(), 2u);
}

TEST(Output, AMessageThatDoesNotEncodeIsNotSent) {
  platform::StringWriter out, err;
  Output o(out, err);
  o.result("1", Value::Object({{"bad", Value::Raw("{")}}));
  o.notify("notifications/progress", Value::Object({{"progressToken", Value::Raw("[")}}));
  EXPECT_EQ(out.Text(), "");
  const std::string said = err.Text();
  EXPECT_EQ(said.rfind("[velmar] mcp: 消息编码失败：json: invalid raw fragment", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2);
}

}  // namespace
}  // namespace velmar::mcp
