// Tests of the transport settings over loopback: the environment switches,
// the exact request bytes, both time limits, broken bodies and connection reuse.
#include "client/transport.h"

#include <gtest/gtest.h>

#include <regex>

#include "client/http_client.h"
#include "client/transport_test_server.h"

namespace velmar::client {

using platform::Error;
using platform::Result;
namespace {

using loopback::Conn;
using loopback::HTTPReply;
using loopback::ScriptServer;
using platform::MapEnvironment;
using platform::json::Value;
using std::chrono::milliseconds;

// Lets a table or a loop choose the client method by value: run turns the value into the real
// call, and nameOf labels it in failure traces.
enum class Call { Post, Get, PostSSE };
const char* nameOf(Call c) { return c == Call::Post ? "Post" : c == Call::Get ? "Get" : "PostSSE"; }

// Runs one call with a small body and a handler that ignores events.
Result<void> run(Client& cl, Call call, const std::string& path,
                 const Value& body = Value::Object({})) {
  switch (call) {
    case Call::Post:
      return cl.Post(path, body, nullptr);
    case Call::Get:
      return cl.Get(path, nullptr);
    case Call::PostSSE: {
      // Nothing cancels this context, so a PostSSE made through run ends by its reply, a failure
      // or a limit, not by cancellation.
      platform::Cancellation ctx;
      return cl.PostSSE(ctx, path, body,
                        [](const std::string&, const std::string&) -> Result<void> { return {}; });
    }
  }
  // Reached only if call holds a value outside the enum; every enumerator returns inside the
  // switch.
  return Error("unreachable");
}

// CURLE_OK doubles as "no TransportFailure attached", so comparing the result with a failure code
// also checks that the error carries one.
CURLcode codeOf(const Error& e) {
  const auto* f = e.As<TransportFailure>();
  return f != nullptr ? f->Code : CURLE_OK;
}

// Searching backwards from position 0 can match only at the very start, so the rest of s is not
// scanned.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Whether the HTTP/2 variable has a non-empty value decides, not what the value says: "0" switches
// it on, while an empty string counts as unset.
TEST(Transport, SettingsFromTheEnvironment) {
  const struct {
    const char* Name;
    std::map<std::string, std::string> Env;
    bool Http2;
  } cases[] = {
      {"unset", {}, false},
      {"empty", {{"VELMAR_ENABLE_HTTP2", ""}}, false},
      {"zero still enables", {{"VELMAR_ENABLE_HTTP2", "0"}}, true},
      {"any value", {{"VELMAR_ENABLE_HTTP2", "yes"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(newTransport(MapEnvironment(c.Env))->HTTP2, c.Http2);
  }
  // The certificate variables are taken up on Linux only; elsewhere both fields must stay empty
  // even though the variables are set.
  auto t =
      newTransport(MapEnvironment({{"SSL_CERT_FILE", "/etc/x.pem"}, {"SSL_CERT_DIR", "/etc/d"}}));
#if defined(__linux__)
  EXPECT_EQ(t->CAFile, "/etc/x.pem");
  EXPECT_EQ(t->CADir, "/etc/d");
#else
  EXPECT_EQ(t->CAFile, "");
  EXPECT_EQ(t->CADir, "");
#endif
}

TEST(Transport, RequestsCarryExactlyTheirHeaders) {
  // 2 << 20 is 2097152 bytes. As a JSON string the body gains two quotes, so the expected
  // Content-Length is 2097154. An added Expect header would fail the exact comparison below.
  const std::string big(2 << 20, 'b');  // large enough that libcurl would ask for 100-continue
  const struct {
    const char* Name;
    Call Method;
    std::string Token;
    Value Body;
    std::string Want;  // "{host}" is replaced by the server's address
  } cases[] = {
      {"Post", Call::Post, "tok", Value::Object({{"a", "b"}}),
       "POST //v1/login HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nAccept-Encoding: {enc}\r\n"
       "Content-Type: application/json\r\nAuthorization: Bearer tok\r\nContent-Length: 9\r\n\r\n"
       "{\"a\":\"b\"}"},
      {"Get without token", Call::Get, "", Value(),
       "GET //v1/jobs/j1 HTTP/1.1\r\nHost: {host}\r\nAccept-Encoding: {enc}\r\n"
       "Accept: application/json\r\n\r\n"},
      {"PostSSE", Call::PostSSE, "t.k-1", Value::Object({}),
       "POST //v1/stream HTTP/1.1\r\nHost: {host}\r\nAccept-Encoding: {enc}\r\n"
       "Content-Type: application/json\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n"
       "Authorization: Bearer t.k-1\r\nContent-Length: 2\r\n\r\n{}"},
      {"large Post without token", Call::Post, "", Value(big),
       "POST //v1/login HTTP/1.1\r\nHost: {host}\r\nAccept: */*\r\nAccept-Encoding: {enc}\r\n"
       "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(big.size() + 2) + "\r\n\r\n\"" + big + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv([](Conn& conn) {
      if (!conn.ReadRequest().empty()) {
        conn.Send(HTTPReply("200 OK", ""));
      }
    });
    // The endpoint's trailing slash and the path's leading one are both kept.
    auto cl = Client::New(srv.URL() + "/", c.Token, Limits{}, MapEnvironment());
    const std::string path = c.Method == Call::Get    ? "/v1/jobs/j1"
                             : c.Method == Call::Post ? "/v1/login"
                                                      : "/v1/stream";
    ASSERT_TRUE(run(*cl, c.Method, path, c.Body));
    // ReadRequest records a request before the script replies, so once run has returned
    // successfully the record is there and no waiting is needed.
    auto reqs = srv.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // Which encodings libcurl offers depends on how it was built.
    std::smatch enc;
    // The list must include gzip; the group captures everything up to the CR. enc holds iterators
    // into reqs[0], so reqs must stay alive and unchanged while enc is used.
    ASSERT_TRUE(
        std::regex_search(reqs[0], enc, std::regex("Accept-Encoding: ([^\r]*gzip[^\r]*)\r\n")));
    // The braces are escaped because a regular expression would otherwise read them as a repeat
    // count. JSON braces in the expected body are untouched, since only the whole placeholder
    // matches.
    std::string want = std::regex_replace(c.Want, std::regex("\\{host\\}"),
                                          "127.0.0.1:" + std::to_string(srv.Port()));
    want = std::regex_replace(want, std::regex("\\{enc\\}"), enc[1].str());
    // Comparing the whole text pins the order, spelling and number of the headers as well as the
    // body, so an extra header fails too.
    EXPECT_EQ(reqs[0], want);
  }
}

// The peer reads the request and holds back its reply while it moves the
// limits' clock on; libcurl's own limits, on real time, stay far off.
TEST(Transport, ResponseHeaderLimitAppliesToEveryCall) {
  for (Call call : {Call::Post, Call::Get, Call::PostSSE}) {
    SCOPED_TRACE(nameOf(call));
    // Declared before the server, whose thread advances it: the server is destroyed first and
    // joins that thread, so the clock outlives its last use.
    platform::FakeClock clock;
    ScriptServer srv([&clock](Conn& c) {
      c.ReadRequest();
      // The exchange starts before the first step. Three steps put the clock 30 s on, just short
      // of the deadline, which also includes the real time libcurl took to get the request ready;
      // the fourth, at 40 s, passes it.
      loopback::AdvanceUntilClosed(c, clock, std::chrono::seconds{10});
    });
    auto cl =
        Client::New(srv.URL(), "tok", Limits{.Header = std::chrono::seconds{30}, .Clock = &clock},
                    MapEnvironment());
    auto r = run(*cl, call, "/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "request failed: timeout awaiting response headers");
    // The error must still be recognisable as the header timeout although its message has gained
    // the "request failed: " prefix.
    EXPECT_TRUE(r.error().Is(errHeaderTimeout()));
  }
}

TEST(Transport, ResponseHeaderLimitEndsWithTheHeaders) {
  ScriptServer srv([](Conn& c) {
    while (!c.ReadRequest().empty()) {
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
      // The pause is three times the 200 ms header limit but falls after the blank line. Once the
      // headers are done the loop no longer asks for a phase deadline, so the late body must still
      // arrive.
      std::this_thread::sleep_for(milliseconds{600});
      c.Send("{}");
    }
  });
  auto cl = Client::New(srv.URL(), "tok", Limits{.Header = milliseconds{200}}, MapEnvironment());
  std::string body;
  EXPECT_TRUE(cl->Get("/x", [&](platform::GrowBuffer& b) -> Result<void> {
    body = b.View();
    return {};
  }));
  EXPECT_EQ(body, "{}");
}

// The same limit runs out in two phases, and the message prefix tells them apart: "request failed"
// before the headers, "read response" once they are in.
TEST(Transport, TotalLimitBoundsPostAndGet) {
  const struct {
    const char* Name;
    ScriptServer::Script Script;
    std::string Prefix;
  } cases[] = {
      {"before the headers",
       [](Conn& c) {
         c.ReadRequest();
         // Holds the connection open far beyond the 300 ms limit, yet returns as soon as the
         // client gives up and closes, so the test does not take ten seconds.
         c.AwaitClose(milliseconds{10000});
       },
       "request failed: Operation timed out after "},
      {"in the body",
       [](Conn& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
         c.AwaitClose(milliseconds{10000});
       },
       "read response: Operation timed out after "},
  };
  for (const auto& c : cases) {
    for (Call call : {Call::Post, Call::Get}) {
      SCOPED_TRACE(std::string(c.Name) + " " + nameOf(call));
      ScriptServer srv(c.Script);
      auto cl = Client::New(srv.URL(), "tok", Limits{.Total = milliseconds{300}}, MapEnvironment());
      auto r = run(*cl, call, "/x");
      ASSERT_FALSE(r);
      // Only the start is compared, because libcurl goes on with the elapsed milliseconds, which
      // vary from run to run.
      EXPECT_TRUE(startsWith(r.error().Message(), c.Prefix)) << r.error().Message();
      EXPECT_EQ(codeOf(r.error()), CURLE_OPERATION_TIMEDOUT);
    }
  }
}

TEST(Transport, BrokenBodyIsAReadFailureWhateverTheStatus) {
  const struct {
    const char* Name;
    ScriptServer::Script Script;
    std::string Message;
    CURLcode Code;
  } cases[] = {
      {"200 closed early",
       [](Conn& c) {
         c.ReadRequest();
         // Ten of the 100 announced bytes are sent before the script returns and the connection
         // closes, which leaves the 90 in the message.
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
       },
       "read response: transfer closed with 90 bytes remaining to read", CURLE_PARTIAL_FILE},
      {"500 closed early",
       [](Conn& c) {
         c.ReadRequest();
         // The fragment is 9 bytes long, so 91 of 100 are missing.
         c.Send("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\n{\"error\":");
       },
       "read response: transfer closed with 91 bytes remaining to read", CURLE_PARTIAL_FILE},
      {"chunked closed inside a chunk",
       [](Conn& c) {
         c.ReadRequest();
         // The chunk size is hexadecimal: 20 announces 32 bytes, of which 5 are sent.
         c.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n{\"x\":");
       },
       "read response: transfer closed with outstanding read data remaining", CURLE_PARTIAL_FILE},
      {"reset",
       [](Conn& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
         // Gives the client time to read the headers and the first bytes. A reset can discard data
         // not yet read, and the failure would then fall before the headers and read differently.
         std::this_thread::sleep_for(milliseconds{100});
         c.Reset();
       },
       "read response: Recv failure: Connection reset by peer", CURLE_RECV_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv(c.Script);
    auto r = Client::New(srv.URL(), "", Limits{}, MapEnvironment())->Get("/x", nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.Message);
    EXPECT_EQ(codeOf(r.error()), c.Code);
    // Even the 500 reply must not become a StatusError: its body never arrived whole, so the read
    // failure takes precedence.
    EXPECT_EQ(r.error().As<StatusError>(), nullptr);
  }
}

TEST(Transport, RequestsThatCannotBeSent) {
  ScriptServer srv([](Conn& c) { c.ReadRequest(); });
  // An unparsable URL comes back without a prefix; nothing is sent.
  auto bad = Client::New("http://[::1", "", Limits{}, MapEnvironment())->Get("/x", nullptr);
  ASSERT_FALSE(bad);
  // perform returns this as a plain error before any transfer is set up, which is why it has no
  // "request failed" prefix.
  EXPECT_EQ(bad.error().Message(), "parse \"http://[::1/x\": Bad IPv6 address");

  auto ftp =
      Client::New("ftp://127.0.0.1:" + std::to_string(srv.Port()), "", Limits{}, MapEnvironment())
          ->Get("/x", nullptr);
  ASSERT_FALSE(ftp);
  // Unlike the bad address, an ftp URL passes the parser, which is told to accept unknown schemes,
  // and fails only when the transfer starts; hence the prefix and the libcurl code.
  EXPECT_EQ(ftp.error().Message(),
            "request failed: Protocol \"ftp\" not supported or disabled in libcurl");
  EXPECT_EQ(codeOf(ftp.error()), CURLE_UNSUPPORTED_PROTOCOL);

  // A body the JSON writer rejects never leaves the process.
  auto cl = Client::New(srv.URL(), "", Limits{}, MapEnvironment());
  // Encoding the same value directly yields the writer's own message, so the expectation below
  // need not repeat its wording.
  auto encoded = platform::json::Encode(Value::Raw("{bad"));
  ASSERT_FALSE(encoded);
  // Get is left out because it sends no body.
  for (Call call : {Call::Post, Call::PostSSE}) {
    SCOPED_TRACE(nameOf(call));
    auto r = run(*cl, call, "/x", Value::Raw("{bad"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "marshal request: " + encoded.error().Message());
  }
  // Nor does a token that would break the header block apart.
  auto injecting = Client::New(srv.URL(), "t\r\nX-Other: 1", Limits{}, MapEnvironment());
  for (Call call : {Call::Post, Call::Get, Call::PostSSE}) {
    SCOPED_TRACE(nameOf(call));
    auto r = run(*injecting, call, "/x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "request failed: invalid Authorization header value");
  }
  // Covers all the cases above that point at this server: no complete request reached it. Only
  // whole requests are recorded, so a bare connection would not show here.
  EXPECT_TRUE(srv.Requests().empty());
}

TEST(Transport, ConnectionKeptForTheNextRequest) {
  // Atomic because the server's thread counts while the test's thread reads.
  std::atomic<int> connections{0};
  ScriptServer srv([&connections](Conn& c) {
    ++connections;
    // Returning from the script closes the connection, so it must keep reading until the client
    // closes for reuse to be possible at all.
    while (!c.ReadRequest().empty()) {
      c.Send(HTTPReply("200 OK", "{}"));
    }
  });
  auto cl = Client::New(srv.URL(), "tok", Limits{.Total = milliseconds{5000}}, MapEnvironment());
  ASSERT_TRUE(cl->Post("/a", Value::Object({}), nullptr));
  ASSERT_TRUE(cl->Get("/b", nullptr));
  EXPECT_EQ(srv.Requests().size(), 2u);
  // The script runs once per accepted connection, so a count of one with two recorded requests
  // shows that Get reused the connection Post had opened.
  EXPECT_EQ(connections, 1);
}

}  // namespace
}  // namespace velmar::client
