// The client's bounds on reply bodies, lowered for the test: a body at its
// bound passes, one byte more ends the request with the error that says so.
#include <gtest/gtest.h>

#include "client/http_client.h"
#include "client/request_limits.h"
#include "client/transport_test_server.h"

namespace velmar::client {
namespace {

using loopback::Conn;
using loopback::HTTPReply;
using loopback::ScriptServer;

TEST(BodyLimits, EachBoundAndOneByteBeyond) {
  const struct {
    const char* Name;
    bool Stream;  // PostSSE instead of Get
    std::string Reply;
    std::string WantError;  // empty: success
    int WantStatus;         // of a StatusError; 0: none
    bool TooLarge;          // the error carries TooLarge
  } cases[] = {
      {"error body at its bound", false, HTTPReply("500 Internal Server Error", "12345678"),
       "server error (500): 12345678", 500, false},
      {"error body past its bound", false, HTTPReply("500 Internal Server Error", "123456789"),
       "server error (500): error reply larger than 8 bytes", 500, false},
      {"reply at its bound", false, HTTPReply("200 OK", "[1,2,3,4,5,6,7]\n"), "", 0, false},
      {"reply past its bound", false, HTTPReply("200 OK", "[1,2,3,4,5,6,7,8]"),
       "read response: reply larger than 16 bytes", 0, true},
      {"stream error body past its bound", true, HTTPReply("503 Service Unavailable", "123456789"),
       "server error (503): error reply larger than 8 bytes", 503, false},
      {"stream event within its bound", true, HTTPReply("200 OK", "data:12\n\n"), "", 0, false},
      {"stream event past its bound", true, HTTPReply("200 OK", "data: 123\n\n"),
       "read stream: event larger than 8 bytes", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv([&](Conn& conn) {
      if (!conn.ReadRequest().empty()) conn.Send(c.Reply);
    });
    auto client = Client::New(srv.URL(), "tok", Limits{.Total = std::chrono::seconds(5)},
                              platform::MapEnvironment());
    client->Bounds = {8, 16, 8};
    platform::Cancellation ctx;
    auto r = c.Stream ? client->PostSSE(ctx, "/s", platform::json::Value::Object({}),
                                        [](const std::string&, const std::string&) {
                                          return platform::Result<void>();
                                        })
                      : client->Get("/g", nullptr);
    if (c.WantError.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().Message();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.WantError);
    const auto* se = r.error().As<StatusError>();
    EXPECT_EQ(se ? se->Status : 0, c.WantStatus);
    EXPECT_EQ(r.error().As<TooLarge>() != nullptr, c.TooLarge);
  }
}

}  // namespace
}  // namespace velmar::client
