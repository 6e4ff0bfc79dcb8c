// The client's bounds on reply bodies, lowered for the test: a body at its
// bound passes, one byte more ends the request with the error that says so.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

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

// A reply's bytes come out of the client's memory budget: one that the budget
// could never hold fails as a reply past its bound does; one that finds the
// budget taken waits for its share, holding nothing, as long as its call may
// last, and is asked for again once it has it.
TEST(BodyLimits, RepliesDrawFromTheMemoryBudget) {
  std::atomic<int> asked{0};
  ScriptServer srv([&](Conn& conn) {
    const std::string req = conn.ReadRequest();
    if (req.empty()) return;
    ++asked;
    conn.Send(HTTPReply("200 OK", req.find("/big") != std::string::npos ? "[1,2,3,4,5]" : "[1]"));
  });
  auto client = Client::New(srv.URL(), "tok", Limits{.Total = std::chrono::seconds(5)},
                            platform::MapEnvironment());
  client->Bounds = {8, 16, 8};
  client->Memory = std::make_shared<platform::MemoryBudget>(8);

  auto big = client->Get("/big", nullptr);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(), "read response: reply larger than 8 bytes");
  ASSERT_NE(big.error().As<TooLarge>(), nullptr);
  EXPECT_EQ(big.error().As<TooLarge>()->Limit, 8u);

  platform::MemoryShare other(client->Memory);
  ASSERT_TRUE(other.Cover(8));
  asked = 0;
  auto late = client->Get("/small", nullptr,
                          {.Deadline = platform::Deadline::In(std::chrono::milliseconds(200))});
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Message(),
            "read response: timed out waiting for memory to hold the reply");
  EXPECT_EQ(asked.load(), 1) << "not asked again without its share";

  platform::Cancellation ctx;
  auto canceled =
      std::async(std::launch::async, [&] { return client->Get("/small", nullptr, {.Ctx = &ctx}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ctx.Cancel();
  auto c = canceled.get();
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().Is(platform::CanceledError())) << c.error().Message();

  asked = 0;
  auto waited = std::async(std::launch::async, [&] {
    std::string got;
    auto r = client->Get("/small", [&](platform::GrowBuffer& body) {
      got = std::string(body.View());
      return platform::Result<void>();
    });
    return r ? got : r.error().Message();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  other.Reset();
  EXPECT_EQ(waited.get(), "[1]");
  EXPECT_EQ(asked.load(), 2) << "set aside once, then asked again with its share";
  EXPECT_EQ(client->Memory->Left(), 8u) << "the reply's share went back with its buffer";

  // A Post has no second attempt: it waits within its own time limit.
  ASSERT_TRUE(other.Cover(8));
  client = Client::New(srv.URL(), "tok", Limits{.Total = std::chrono::milliseconds(300)},
                       platform::MapEnvironment());
  client->Bounds = {8, 16, 8};
  client->Memory = other.Shared();
  auto posted = client->Post("/small", platform::json::Value::Object({}), nullptr);
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(posted.error().Message(),
            "read response: timed out waiting for memory to hold the reply");
}

}  // namespace
}  // namespace velmar::client
