// Tests of PostSSE against a scripted peer on loopback: events handed over
// while the stream is open, every way a stream ends, and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/http_client.h"
#include "client/transport.h"
#include "client/transport_test_server.h"

namespace velmar::client {

using platform::Error;
using platform::Result;
namespace {

using loopback::Chunk;
using loopback::Conn;
using loopback::Gate;
using loopback::HTTPReply;
using loopback::ScriptServer;
using platform::MapEnvironment;
using platform::json::Value;
using std::chrono::milliseconds;
using Events = std::vector<std::pair<std::string, std::string>>;

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// Streams through a fresh client, recording every event.
struct Stream {
  explicit Stream(const std::string& url)
      : Http(Client::New(url, "tok", Limits{.Total = milliseconds{300}}, MapEnvironment())) {}
  Result<void> Run(const EventHandler& extra = nullptr) {
    return Http->PostSSE(Ctx, "/v1/stream", Value::Object({}),
                         [&](const std::string& name, std::string& data) -> Result<void> {
                           Got.emplace_back(name, data);
                           return extra ? extra(name, data) : Result<void>();
                         });
  }
  std::unique_ptr<Client> Http;  // its 300 ms total limit must not touch the stream
  platform::Cancellation Ctx;
  Events Got;
};

TEST(PostSSE, EventsArriveWhileTheStreamIsOpen) {
  Gate firstSeen;
  std::atomic<bool> heldOpen{false};
  ScriptServer srv([&](Conn& c) {
    c.ReadRequest();
    c.Send(kStreamHead + Chunk("event: a\ndata: 1\n\n"));
    // The rest is sent only once the client has handled the first event (or
    // after a long while, which the test then reports).
    heldOpen = firstSeen.Wait(milliseconds{5000});
    std::this_thread::sleep_for(milliseconds{500});  // longer than the client's total limit
    c.Send(Chunk(": ping\n\ndata: 2\n\n") + "0\r\n\r\n");
  });
  Stream s(srv.URL());
  auto r = s.Run([&](const std::string&, const std::string&) -> Result<void> {
    firstSeen.Open();
    return {};
  });
  EXPECT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(heldOpen.load());
  EXPECT_EQ(s.Got, (Events{{"a", "1"}, {"", "2"}}));
}

// afterRead runs once what arrived has been handled, before the client waits
// for more; in a flood, at least once per read buffer's worth of bytes.
TEST(PostSSE, AfterReadRunsBeforeTheNextWaitAndWithinAFlood) {
  const std::string event = "data: " + std::string(1000, 'x') + "\n\n";
  const size_t floodEvents = 3 * kReadBuffer / event.size();
  Gate flushed;
  std::atomic<bool> heldOpen{false};
  ScriptServer srv([&](Conn& c) {
    c.ReadRequest();
    c.Send(kStreamHead + Chunk("data: first\n\n"));
    heldOpen = flushed.Wait(milliseconds{5000});
    std::string flood;
    for (size_t i = 0; i < floodEvents; ++i) flood += event;
    c.Send(Chunk(flood) + "0\r\n\r\n");
  });
  Stream s(srv.URL());
  std::vector<size_t> seenAt;  // events handled when afterRead ran
  auto r = s.Http->PostSSE(
      s.Ctx, "/v1/stream", Value::Object({}),
      [&](const std::string& name, const std::string& data) -> Result<void> {
        s.Got.emplace_back(name, data);
        return {};
      },
      [&] {
        seenAt.push_back(s.Got.size());
        flushed.Open();
      });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(heldOpen.load());
  ASSERT_EQ(s.Got.size(), floodEvents + 1);
  ASSERT_FALSE(seenAt.empty());
  EXPECT_EQ(seenAt.front(), 1u);
  EXPECT_EQ(seenAt.back(), floodEvents + 1);
  // No more than a read buffer's worth, plus one piece of it, between runs.
  const size_t most = (kReadBuffer + 16384) / event.size() + 1;
  for (size_t k = 1; k < seenAt.size(); ++k) {
    EXPECT_LE(seenAt[k] - seenAt[k - 1], most) << "between runs " << k - 1 << " and " << k;
  }
}

TEST(PostSSE, EndOfStreamCleanOrCutShortDeliversThePendingEvent) {
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"closed without length, last line without LF",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\ndata: 1\n\ndata: 2"},
      {"chunked, closed inside a chunk", kStreamHead + "40\r\ndata: 1\n\ndata: 2\n"},
      {"chunked, closed between chunks", kStreamHead + Chunk("data: 1\n\ndata: 2\n")},
      {"content length not reached",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\ndata: 1\n\ndata: 2\n"},
      {"complete chunked stream",
       kStreamHead + Chunk("data: 1\n\n") + Chunk("data: 2\n") + "0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv([&](Conn& conn) {
      conn.ReadRequest();
      conn.Send(c.Bytes);
    });
    Stream s(srv.URL());
    auto r = s.Run();
    EXPECT_TRUE(r) << r.error().Message();
    EXPECT_EQ(s.Got, (Events{{"", "1"}, {"", "2"}}));
  }
}

TEST(PostSSE, ResetIsAReadFailureAndDropsThePendingEvent) {
  Gate firstSeen;
  ScriptServer srv([&](Conn& c) {
    c.ReadRequest();
    c.Send(kStreamHead + Chunk("data: 1\n\ndata: 2\n"));
    firstSeen.Wait(milliseconds{5000});
    c.Reset();
  });
  Stream s(srv.URL());
  auto r = s.Run([&](const std::string&, const std::string&) -> Result<void> {
    firstSeen.Open();
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "read stream: Recv failure: Connection reset by peer");
  ASSERT_NE(r.error().As<TransportFailure>(), nullptr);
  EXPECT_EQ(r.error().As<TransportFailure>()->Code, CURLE_RECV_ERROR);
  EXPECT_EQ(s.Got, (Events{{"", "1"}}));
}

TEST(PostSSE, HandlerErrorEndsTheStreamUnchanged) {
  const Error stop("stop reading");
  Gate served;
  std::atomic<bool> closedByClient{false};
  ScriptServer srv([&](Conn& c) {
    c.ReadRequest();
    c.Send(kStreamHead + Chunk("data: 1\n\ndata: 2\n\n"));
    // Held open far beyond the test: the client must end the stream itself.
    closedByClient = c.AwaitClose(milliseconds{10000});
    served.Open();
  });
  {
    Stream s(srv.URL());
    auto r = s.Run([&](const std::string&, const std::string&) -> Result<void> { return stop; });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(stop));
    EXPECT_EQ(r.error().Message(), "stop reading");
    EXPECT_EQ(s.Got, (Events{{"", "1"}}));
  }
  ASSERT_TRUE(served.Wait(milliseconds{15000}));
  EXPECT_TRUE(closedByClient);
}

TEST(PostSSE, RepliesOtherThan200AreStatusErrors) {
  const struct {
    const char* Name;
    std::string Bytes;
    int Status;
    std::string Detail;
  } cases[] = {
      {"401 with error text", HTTPReply("401 Unauthorized", R"({"error":"token expired"})"), 401,
       "token expired"},
      {"500 whose body breaks off", "HTTP/1.1 500 Oops\r\nContent-Length: 50\r\n\r\ndata: 1\n\n",
       500, "data: 1\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv([&](Conn& conn) {
      conn.ReadRequest();
      conn.Send(c.Bytes);
    });
    Stream s(srv.URL());
    auto r = s.Run();
    ASSERT_FALSE(r);
    const auto* se = r.error().As<StatusError>();
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->Status, c.Status);
    EXPECT_EQ(se->Detail, c.Detail);
    EXPECT_TRUE(s.Got.empty());
  }
}

TEST(PostSSE, CancelDuringABlockedReadDeliversThePendingEvent) {
  Gate sent, served;
  std::atomic<bool> closedByClient{false};
  ScriptServer srv([&](Conn& c) {
    c.ReadRequest();
    c.Send(kStreamHead + Chunk("data: 0\n\nevent: last\ndata: x\n"));
    sent.Open();
    // Held open far beyond the test: only the cancellation can end the read.
    closedByClient = c.AwaitClose(milliseconds{10000});
    served.Open();
  });
  {
    Stream s(srv.URL());
    std::thread canceller([&] {
      sent.Wait(milliseconds{5000});
      std::this_thread::sleep_for(milliseconds{200});  // let the client block in its read
      s.Ctx.Cancel();
      s.Ctx.Cancel();  // a second cancel is harmless
    });
    // The handler's error for the pending event does not replace the cancellation.
    auto r = s.Run([](const std::string& name, const std::string&) -> Result<void> {
      if (name == "last") {
        return Error("ignored");
      }
      return {};
    });
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(platform::CanceledError()));
    EXPECT_EQ(r.error().Message(), "context canceled");
    EXPECT_EQ(s.Got, (Events{{"", "0"}, {"last", "x"}}));
  }
  ASSERT_TRUE(served.Wait(milliseconds{15000}));
  EXPECT_TRUE(closedByClient);
}

TEST(PostSSE, CancelBeforeTheHeadersIsARequestFailure) {
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "cancelled before the call" : "cancelled while waiting for headers");
    ScriptServer srv([](Conn& c) {
      c.ReadRequest();
      c.AwaitClose(milliseconds{10000});
    });
    Stream s(srv.URL());
    std::thread canceller;
    if (early) {
      s.Ctx.Cancel();
    } else {
      canceller = std::thread([&] {
        std::this_thread::sleep_for(milliseconds{200});
        s.Ctx.Cancel();
      });
    }
    auto r = s.Run();
    if (canceller.joinable()) {
      canceller.join();
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "request failed: context canceled");
    EXPECT_TRUE(r.error().Is(platform::CanceledError()));
    if (early) {
      EXPECT_TRUE(srv.Requests().empty());
    }
  }
}

}  // namespace
}  // namespace velmar::client
