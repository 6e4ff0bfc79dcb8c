// Tests of Post and Get against a scripted peer on loopback: status handling,
// error texts of the reply, decoding, and failures before and after headers.
#include "client/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "client/transport.h"
#include "client/transport_test_server.h"

namespace velmar::client {

using platform::Error;
using platform::Result;
namespace {

using loopback::Conn;
using loopback::HTTPReply;
using loopback::ScriptServer;
using platform::MapEnvironment;
using platform::json::Document;
using platform::json::ObjectDecoder;
using std::chrono::milliseconds;

// Answers every request on a connection with the same bytes, then closes.
ScriptServer::Script answer(const std::string& bytes) {
  // The script holds its own copy of the bytes: callers pass temporaries such as HTTPReply(...),
  // and a captured reference would dangle once the server starts answering.
  return [bytes](Conn& c) {
    if (!c.ReadRequest().empty()) {
      c.Send(bytes);
    }
  };
}

// The timeout becomes the client's total limit; the tests below all leave it at zero. The
// environment is passed in with no variables set, so what the machine running the tests has in its
// own environment is not handed to the client here.
std::unique_ptr<Client> clientFor(const std::string& endpoint,
                                  milliseconds timeout = milliseconds{0}) {
  return Client::New(endpoint, "tok", Limits{.Total = timeout}, MapEnvironment());
}

// A target that takes the member "x" out of a JSON object.
Decoder memberX(std::string* out) {
  // Only the pointer is captured, so the string must outlive the request that runs this decoder.
  return [out](platform::GrowBuffer& body) -> Result<void> {
    auto doc = Document::Parse(body.View());
    // The parser's error is returned as it is; the client puts "decode response: " in front of it,
    // which Status200NotJSON checks.
    if (!doc) {
      return doc.error();
    }
    // Members other than "x" are no error: {"x":"y","other":1} gives "y".
    return ObjectDecoder(doc->Root()).String("x", out).Finish();
  };
}

// CURLE_OK here means that the error carries no TransportFailure, not that the transfer succeeded.
// The case "closed in the headers" relies on this.
CURLcode codeOf(const Error& e) {
  const auto* f = e.As<TransportFailure>();
  return f != nullptr ? f->Code : CURLE_OK;
}

TEST(ExtractError, ErrorMemberElseWholeBody) {
  // The member name matches in any letter case and the last match wins, but only a non-empty
  // string counts. Everything else falls back to the body byte for byte, outer white space
  // included. The broken JSON case is {"error":"x" without its closing brace, since the final
  // parenthesis and quote end the raw literal.
  const struct {
    const char* Name;
    std::string Body;
    std::string Want;
  } cases[] = {
      {"error member", R"({"error":"no such job"})", "no such job"},
      {"member name in other case", R"({"ERROR":"bad token"})", "bad token"},
      {"later member wins", R"({"error":"a","Error":"b"})", "b"},
      {"white space around the object", " \n{\"error\":\"x\"}\n", "x"},
      {"empty error member", R"({"error":""})", R"({"error":""})"},
      {"no error member", R"({"message":"m"})", R"({"message":"m"})"},
      {"error member not a string", R"({"error":5})", R"({"error":5})"},
      {"null error member", R"({"error":null})", R"({"error":null})"},
      {"array", R"(["error"])", R"(["error"])"},
      {"broken JSON", R"({"error":"x")", R"({"error":"x")"},
      {"HTML page kept byte for byte", "  <html><b>502</b></html>\r\n",
       "  <html><b>502</b></html>\r\n"},
      {"empty body", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(extractError(c.Body), c.Want);
  }
}

TEST(Client, RepliesOtherThan200AreStatusErrors) {
  // In the chunked case the JSON is split between its name and its value: {"error": and "later"}
  // must be joined before the text is extracted, which gives "later".
  const struct {
    const char* Name;
    std::string Reply;
    int Status;
    std::string Detail;
  } cases[] = {
      {"201 empty", HTTPReply("201 Created", ""), 201, ""},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"302 not followed", HTTPReply("302 Found", "moved", "Location: /elsewhere\r\n"), 302,
       "moved"},
      {"404 JSON error", HTTPReply("404 Not Found", R"({"error":"no such job"})"), 404,
       "no such job"},
      {"401 error member in other case", HTTPReply("401 Unauthorized", R"({"Error":"expired"})"),
       401, "expired"},
      {"500 empty error member", HTTPReply("500 Internal Server Error", R"({"error":""})"), 500,
       R"({"error":""})"},
      {"502 HTML", HTTPReply("502 Bad Gateway", "<html>bad gateway</html>\n"), 502,
       "<html>bad gateway</html>\n"},
      {"503 chunked",
       "HTTP/1.1 503 Unavailable\r\nTransfer-Encoding: chunked\r\n\r\n" +
           loopback::Chunk(R"({"error":)") + loopback::Chunk(R"("later"})") + "0\r\n\r\n",
       503, "later"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv(answer(c.Reply));
    auto cl = clientFor(srv.URL());
    // A value no reply contains, so that a decoder run on an error reply would show.
    std::string x = "untouched";
    // Both methods use the same client and server, so the request count after the loop covers the
    // two of them.
    for (bool post : {true, false}) {
      SCOPED_TRACE(post ? "Post" : "Get");
      auto r = post ? cl->Post("/v1/x", platform::json::Value::Object({}), memberX(&x))
                    : cl->Get("/v1/x", memberX(&x));
      ASSERT_FALSE(r);
      const auto* se = r.error().As<StatusError>();
      // Stops the test before the null pointer would be dereferenced below.
      ASSERT_NE(se, nullptr);
      EXPECT_EQ(se->Status, c.Status);
      EXPECT_EQ(se->Detail, c.Detail);
      // The whole text, for example "server error (404): no such job".
      EXPECT_EQ(r.error().Message(),
                "server error (" + std::to_string(c.Status) + "): " + c.Detail);
      EXPECT_EQ(x, "untouched");
    }
    EXPECT_EQ(srv.Requests().size(), 2u);  // one exchange per call, no redirect followed
  }
}

// The gzip literal is given its length of 30 because it contains zero bytes; without it the string
// would end at the first of them, after three bytes.
TEST(Client, Status200DecodesIntoTheTarget) {
  // {"x":"gz"} compressed with gzip: compressed replies arrive decoded.
  const std::string gz(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\xaa\x50\xb2\x52"
      "\x4a\xaf\x52\xaa\x05\x00\x9e\x2f\xc2\x0e\x0a\x00\x00\x00",
      30);
  const struct {
    const char* Name;
    std::string Reply;
    std::string Want;
  } cases[] = {
      {"plain", HTTPReply("200 OK", R"({"x":"y","other":1})"), "y"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + loopback::Chunk(R"({"x")") +
           loopback::Chunk(R"(:"z"})") + "0\r\n\r\n",
       "z"},
      {"gzip", HTTPReply("200 OK", gz, "Content-Encoding: gzip\r\n"), "gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv(answer(c.Reply));
    auto cl = clientFor(srv.URL());
    std::string x;
    ASSERT_TRUE(cl->Get("/v1/job", memberX(&x)));
    EXPECT_EQ(x, c.Want);
    // Cleared so that the value left by Get cannot pass for the result of Post.
    x.clear();
    ASSERT_TRUE(cl->Post("/v1/job", platform::json::Value::Object({}), memberX(&x)));
    EXPECT_EQ(x, c.Want);
  }
}

TEST(Client, Status200NotJSON) {
  ScriptServer srv(answer(HTTPReply("200 OK", "<html>maintenance</html>")));
  auto cl = clientFor(srv.URL());
  std::string x;
  auto r = cl->Get("/v1/job", memberX(&x));
  ASSERT_FALSE(r);
  // The expected cause comes from parsing the same text directly, so the test does not depend on
  // the parser's wording.
  auto parseErr = Document::Parse("<html>maintenance</html>");
  ASSERT_FALSE(parseErr);
  EXPECT_EQ(r.error().Message(), "decode response: " + parseErr.error().Message());
  // A 200 whose body cannot be decoded is a decoding failure, not a status error.
  EXPECT_EQ(r.error().As<StatusError>(), nullptr);
  // Without a target the body is not looked at.
  EXPECT_TRUE(cl->Get("/v1/job", nullptr));
  EXPECT_TRUE(cl->Post("/v1/job", platform::json::Value::Object({}), nullptr));
}

TEST(Client, GetHandsBackTheRetryAfterOfTheFinalReply) {
  // Ok is the outcome of the Get itself. The 503 case fails and must still hand the value back.
  const struct {
    const char* Name;
    std::string Reply;
    bool Ok;
    std::string Want;
  } cases[] = {
      {"seconds on a 200", HTTPReply("200 OK", R"({"x":"y"})", "Retry-After: 5\r\n"), true, "5"},
      {"any letter case, blanks trimmed",
       HTTPReply("503 Service Unavailable", "",
                 "rEtRy-AfTeR:   Wed, 21 Oct 2026 07:28:00 GMT \r\n"),
       false, "Wed, 21 Oct 2026 07:28:00 GMT"},
      {"none sent", HTTPReply("200 OK", R"({"x":"y"})"), true, ""},
      {"a name that only starts alike", HTTPReply("200 OK", R"({"x":"y"})", "Retry-After-X: 3\r\n"),
       true, ""},
      {"an interim reply's value is not kept",
       "HTTP/1.1 100 Continue\r\nRetry-After: 9\r\n\r\n" + HTTPReply("200 OK", R"({"x":"y"})"),
       true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv(answer(c.Reply));
    auto cl = clientFor(srv.URL());
    // Starts as "stale" so that a reply without the header is seen to overwrite it with "", rather
    // than leave it alone.
    std::string x, retryAfter = "stale";
    auto r = cl->Get("/v1/job", memberX(&x), {.RetryAfter = &retryAfter});
    EXPECT_EQ(static_cast<bool>(r), c.Ok);
    EXPECT_EQ(retryAfter, c.Want);
  }
}

TEST(Client, CancelledGetEndsWithTheCancellation) {
  ScriptServer srv([](Conn& c) {
    c.ReadRequest();
    // No reply is ever sent, so the Get cannot succeed; the wait is far longer than the
    // cancellation should take.
    c.AwaitClose(std::chrono::seconds(10));
  });
  auto cl = clientFor(srv.URL());
  platform::Cancellation stop;
  std::thread canceller([&] {
    // Waits until the server has recorded the request, so that the cancellation meets a Get in
    // progress. After 2000 rounds of 5 ms, about 10 seconds, it cancels anyway and the test can
    // still end.
    for (int i = 0; i < 2000 && srv.Requests().empty(); ++i) {
      std::this_thread::sleep_for(milliseconds{5});
    }
    stop.Cancel();
  });
  auto r = cl->Get("/v1/job", nullptr, {.Ctx = &stop});
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(platform::CanceledError())) << r.error().Message();
}

TEST(Client, FailuresBeforeTheHeadersAreRequestFailures) {
  // A port that was free a moment ago: nothing listens there.
  int port;
  {
    // The server lives only in this block, so it is gone before the client connects to its port.
    ScriptServer gone([](Conn&) {});
    port = gone.Port();
  }
  auto refused = clientFor("http://127.0.0.1:" + std::to_string(port))->Get("/x", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(codeOf(refused.error()), CURLE_COULDNT_CONNECT);
  // rfind with position 0 returns 0 only when the message starts with this text; what libcurl adds
  // after the port is left open.
  EXPECT_EQ(refused.error().Message().rfind(
                "request failed: Failed to connect to 127.0.0.1 port " + std::to_string(port), 0),
            0u)
      << refused.error().Message();

  const struct {
    const char* Name;
    ScriptServer::Script Script;
    CURLcode Code;
    std::string Message;
  } cases[] = {
      {"closed without a reply", [](Conn& c) { c.ReadRequest(); }, CURLE_GOT_NOTHING,
       "request failed: Empty reply from server"},
      {"closed in the headers",
       [](Conn& c) {
         c.ReadRequest();
         // The status line arrives whole but the header block never ends, so this is still
         // "request failed" and not "read response".
         c.Send("HTTP/1.1 200 OK\r\nContent-Le");
       },
       CURLE_OK, "request failed: unexpected EOF in the reply headers"},
      {"reset in the headers",
       [](Conn& c) {
         c.ReadRequest();
         c.Send("HTTP/1.1 200 OK\r\n");
         // Unlike the plain close of the case above, a reset reaches libcurl as a receive error,
         // so here a code is expected.
         c.Reset();
       },
       CURLE_RECV_ERROR, "request failed: Recv failure: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptServer srv(c.Script);
    auto r = clientFor(srv.URL())->Post("/x", platform::json::Value::Object({}), nullptr);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.Message);
    EXPECT_EQ(codeOf(r.error()), c.Code);
  }
}

}  // namespace
}  // namespace velmar::client
