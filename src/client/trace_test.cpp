// Tests of the client's trace: the proxy that libcurl will take from the
// environment, URLs without their user information, and the lines of real
// exchanges on loopback, which never carry the token.
#include "client/trace.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <vector>

#include "client/http_client.h"
#include "client/transport_test_server.h"
#include "platform/fake_clock.h"

namespace velmar::client {
namespace {

using loopback::Conn;
using loopback::HTTPReply;
using loopback::ScriptServer;

TEST(TraceTest, RedactsUserInformation) {
  const struct {
    const char* In;
    const char* Want;
  } cases[] = {
      {"https://api.example/x", "https://api.example/x"},
      {"https://u:p@api.example/x", "https://<redacted>@api.example/x"},
      {"http://u@h:8080", "http://<redacted>@h:8080"},
      {"http://h/path@not-userinfo", "http://h/path@not-userinfo"},
      {"http://a@b@h/?q=@", "http://<redacted>@h/?q=@"},
      {"user:pw@127.0.0.1:3128", "<redacted>@127.0.0.1:3128"},
      {"p:3128", "p:3128"},
      {"h/path@not-userinfo", "h/path@not-userinfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(RedactURL(c.In), c.Want);
  }
}

// The cases follow the order of describeProxy: the no_proxy list, the variable of the URL's
// scheme, then all_proxy. For "API.example:8443" the host becomes "api.example" and the list entry
// " .example" becomes "example", which matches because a dot stands before it in the host.
// "badexample" ends in the same letters, but a 'd' stands there, so the proxy is used.
TEST(TraceTest, ProxyAsLibcurlChoosesIt) {
  const struct {
    const char* Name;
    std::map<std::string, std::string> Env;
    const char* Url;
    const char* Want;
  } cases[] = {
      {"none set", {}, "https://api.example", "proxy: none"},
      {"scheme variable",
       {{"https_proxy", "http://p:3128"}},
       "https://api.example",
       "proxy: http://p:3128 (from https_proxy)"},
      {"lower case first",
       {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}},
       "https://api.example",
       "proxy: http://low:1 (from https_proxy)"},
      {"upper case for https",
       {{"HTTPS_PROXY", "http://up:2"}},
       "https://api.example",
       "proxy: http://up:2 (from HTTPS_PROXY)"},
      {"upper-case HTTP_PROXY ignored",
       {{"HTTP_PROXY", "http://up:2"}},
       "http://api.example",
       "proxy: none"},
      {"all_proxy as the fallback",
       {{"ALL_PROXY", "socks5://s:1080"}},
       "http://api.example",
       "proxy: socks5://s:1080 (from ALL_PROXY)"},
      {"other scheme's variable unused",
       {{"http_proxy", "http://p:1"}},
       "https://api.example",
       "proxy: none"},
      {"credentials hidden",
       {{"https_proxy", "http://user:pw@p:3128"}},
       "https://api.example",
       "proxy: http://<redacted>@p:3128 (from https_proxy)"},
      {"credentials hidden without a scheme",
       {{"http_proxy", "user:pw@127.0.0.1:3128"}},
       "http://api.example",
       "proxy: <redacted>@127.0.0.1:3128 (from http_proxy)"},
      {"no_proxy domain suffix",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "localhost, .example"}},
       "https://API.example:8443/x",
       "proxy: none (api.example matches no_proxy)"},
      {"no_proxy host with port in URL",
       {{"http_proxy", "http://p:1"}, {"NO_PROXY", "127.0.0.1"}},
       "http://127.0.0.1:5000",
       "proxy: none (127.0.0.1 matches NO_PROXY)"},
      {"no_proxy star",
       {{"http_proxy", "http://p:1"}, {"no_proxy", "*"}},
       "http://h",
       "proxy: none (h matches no_proxy)"},
      {"no_proxy needs a dot boundary",
       {{"https_proxy", "http://p:1"}, {"no_proxy", "example"}},
       "https://badexample",
       "proxy: http://p:1 (from https_proxy)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The case's own map is all that describeProxy reads, so proxy variables set on the machine
    // running the test do not matter.
    EXPECT_EQ(describeProxy(platform::MapEnvironment(c.Env), c.Url), c.Want);
  }
}

// Answers each request by its first line, then closes.
ScriptServer::Script byRequestLine(const std::map<std::string, std::string>& replies) {
  // The map is copied into the script because the caller's map is a temporary that is gone before
  // the server answers a request.
  return [replies](Conn& c) {
    const std::string req = c.ReadRequest();
    if (req.empty()) return;
    // The key is the text before the first line end, method and version included, as in "GET
    // /missing HTTP/1.1". A request not in the map gets a 500, so a wrong path shows up as a
    // failed exchange.
    const auto it = replies.find(req.substr(0, req.find("\r\n")));
    c.Send(it != replies.end() ? it->second : HTTPReply("500 Oops", ""));
  };
}

TEST(TraceTest, ExchangesTracedWithoutTheToken) {
  ScriptServer srv(byRequestLine({
      {"POST /ok HTTP/1.1", HTTPReply("200 OK", R"({"x":"y"})")},
      {"GET /missing HTTP/1.1", HTTPReply("404 Not Found", R"({"error":"no such job"})")},
  }));
  platform::FakeClock clock;  // stands still: every exchange takes 0 ms
  platform::MapEnvironment env;
  auto c = Client::New(srv.URL(), "s3cret-token", Limits{.Clock = &clock}, env);
  std::vector<std::string> lines;
  c->Trace = [&lines](const std::string& line) { lines.push_back(line); };

  // The body is written as {"a":1}, the 7 bytes that the request line of the trace reports.
  ASSERT_TRUE(c->Post("/ok", platform::json::Value::Object({{"a", 1}}), nullptr));
  // The 404 makes Get fail, and the error text ends up after the semicolon of that exchange's end
  // line.
  ASSERT_FALSE(c->Get("/missing", nullptr));
  const std::string u = srv.URL();
  // libcurl measures the timings on the real clock: their numbers vary.
  for (std::string& line : lines) line = std::regex_replace(line, std::regex("\\d+ ms"), "N ms");
  // The whole trace is compared, so order counts too. The proxy line comes once, ahead of the
  // first of the two exchanges. The timing line follows the end line because finished puts out
  // what timed stored, and TLS shows "-" since plain HTTP has no handshake time.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "proxy: none",
                       "> POST " + u + "/ok (7 bytes)",
                       "> Content-Type: application/json",
                       "> Authorization: Bearer <redacted>",
                       "< HTTP/1.1 200 OK",
                       "< Content-Length: 9",
                       "< 200 POST " + u + "/ok: 9 bytes in N ms",
                       "< POST " + u + "/ok: connect N ms, TLS -, first byte N ms, total N ms",
                       "> GET " + u + "/missing",
                       "> Accept: application/json",
                       "> Authorization: Bearer <redacted>",
                       "< HTTP/1.1 404 Not Found",
                       "< Content-Length: 23",
                       "< 404 GET " + u +
                           "/missing: 23 bytes in N ms; server error (404): no "
                           "such job",
                       "< GET " + u + "/missing: connect N ms, TLS -, first byte N ms, total N ms",
                   }));
  for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos);
  // Stops here if a request is missing, before the first one is read by index.
  ASSERT_EQ(srv.Requests().size(), 2u);
  EXPECT_NE(srv.Requests()[0].find("Authorization: Bearer s3cret-token"), std::string::npos)
      << "the token is still sent";
}

TEST(TraceTest, FailedExchangeAndStream) {
  ScriptServer srv([](Conn& c) {
    if (c.ReadRequest().empty()) return;
    // The declared 18 bytes are exactly the event with its closing blank line, so the body is
    // complete when the connection closes.
    c.Send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 18\r\n\r\n"
        "event: a\ndata: 1\n\n");
  });
  platform::FakeClock clock;
  platform::MapEnvironment env;
  auto c = Client::New(srv.URL(), "tok", Limits{.Clock = &clock}, env);
  std::vector<std::string> lines;
  c->Trace = [&lines](const std::string& line) { lines.push_back(line); };
  platform::Cancellation ctx;
  int events = 0;
  auto r = c->PostSSE(ctx, "/s", platform::json::Value::Object({}),
                      [&](const std::string&, std::string&) -> platform::Result<void> {
                        ++events;
                        return {};
                      });
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(events, 1);
  const std::string u = srv.URL();
  // The count is asserted first because the checks below index up to lines[11].
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], "> POST " + u + "/s (2 bytes)");
  EXPECT_EQ(lines[5], "> Authorization: Bearer <redacted>");
  EXPECT_EQ(lines[6], "< HTTP/1.1 200 OK");
  EXPECT_EQ(lines[7], "< Content-Type: text/event-stream");
  EXPECT_EQ(lines[8], "< Content-Length: 18");
  // The 0 ms can be compared exactly because elapsed time comes from the fake clock, which nothing
  // moves. This line follows the reply's headers and precedes the end line.
  EXPECT_EQ(lines[9], "< 200 POST " + u + "/s: stream open after 0 ms");
  EXPECT_EQ(lines[10], "< 200 POST " + u + "/s: 18 bytes in 0 ms");
  // rfind from position 0 tests for a prefix; the times after it are measured by libcurl and vary.
  EXPECT_EQ(lines[11].rfind("< POST " + u + "/s: connect ", 0), 0u) << lines[11];

  // A refused connection: no status, the client's error.
  lines.clear();
  auto dead = Client::New("http://127.0.0.1:1", "tok", Limits{.Clock = &clock}, env);
  dead->Trace = [&lines](const std::string& line) { lines.push_back(line); };
  ASSERT_FALSE(dead->Get("/x", nullptr));
  // The five are the proxy line, which a new client traces again, the request line, its two
  // headers and the end line.
  ASSERT_EQ(lines.size(), 5u);  // no reply head, no timings
  // Status 0 is shown as "---". Only the prefix is compared, as the rest is the failure's own
  // text.
  EXPECT_EQ(
      lines.back().rfind("< --- GET http://127.0.0.1:1/x: 0 bytes in 0 ms; request failed: ", 0),
      0u)
      << lines.back();
}

}  // namespace
}  // namespace velmar::client
