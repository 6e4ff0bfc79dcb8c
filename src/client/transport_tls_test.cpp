// Tests of the TLS settings against `openssl s_server` on loopback, a server
// that prefers HTTP/2: the protocols offered through ALPN, certificate checks,
// the certificate bundle and directory taken from the environment; and the
// handshake's time limits against a listener that never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/http_client.h"
#include "client/transport.h"
#include "client/transport_test_server.h"

namespace velmar::client {

using platform::Error;
using platform::Result;
namespace {

using platform::MapEnvironment;
using std::chrono::milliseconds;

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 0;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A certificate for 127.0.0.1 in a fresh directory, hashed for lookup by
// directory, and one s_server per connection that logs the client's offer.
class TLSPeer {
 public:
  TLSPeer() {
    char tmpl[] = "/tmp/velmar-tls-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      return;
    }
    dir_ = tmpl;
    const std::string cmd =
        "cd " + dir_ +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout key.pem -out cert.pem -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 && mkdir certs && cp cert.pem certs/"
        " && openssl rehash certs >/dev/null 2>&1";
    ready_ = std::system(cmd.c_str()) == 0;
  }
  ~TLSPeer() {
    Stop();
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }
  bool Ready() const { return ready_; }
  std::string CertFile() const { return dir_ + "/cert.pem"; }
  std::string CertDir() const { return dir_ + "/certs"; }

  // Starts a server for one connection; false when it did not come up.
  bool Start() {
    port_ = freePort();
    log_ = dir_ + "/log" + std::to_string(port_) + ".txt";
    // Everything the child needs is prepared before the fork.
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
    pid_ = fork();
    if (pid_ == 0) {
      // Unbuffered, so the log shows the client's offer as soon as it is made.
      FILE* f = std::freopen(log_.c_str(), "w", stdout);
      if (f == nullptr || dup2(fileno(stdout), 2) < 0) {
        _exit(127);
      }
      execlp("stdbuf", "stdbuf", "-o0", "openssl", "s_server", "-accept", accept.c_str(), "-cert",
             cert.c_str(), "-key", key.c_str(), "-www", "-alpn", "h2,http/1.1", "-naccept", "1",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid_ > 0 && WaitFor("ACCEPT");
  }
  void Stop() {
    if (pid_ <= 0) {
      return;
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string URL() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // Waits up to five seconds for text to appear in the server's log.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (Log().find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(milliseconds{50});
    }
    return false;
  }
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string dir_, log_;
  bool ready_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(TransportTLS, ProtocolsOfferedAndCertificatesChecked) {
#if !defined(__linux__)
  GTEST_SKIP() << "certificate locations come from the environment on Linux only";
#endif
  TLSPeer peer;
  if (!peer.Ready()) {
    GTEST_SKIP() << "openssl is not available";
  }
  const struct {
    const char* Name;
    std::map<std::string, std::string> Env;
    std::string Offered;  // as s_server logs it
    std::string Error;    // empty: the request succeeds
  } cases[] = {
      {"HTTP/1.1 only by default", {{"SSL_CERT_FILE", peer.CertFile()}}, "http/1.1", ""},
      {"HTTP/1.1 only when the switch is empty",
       {{"SSL_CERT_FILE", peer.CertFile()}, {"VELMAR_ENABLE_HTTP2", ""}},
       "http/1.1",
       ""},
      {"certificate directory", {{"SSL_CERT_DIR", peer.CertDir()}}, "http/1.1", ""},
      // s_server then picks h2 but still waits for an HTTP/1 request, so
      // only the time limit ends the exchange.
      {"HTTP/2 offered for any value, 0 included",
       {{"SSL_CERT_FILE", peer.CertFile()}, {"VELMAR_ENABLE_HTTP2", "0"}},
       "h2, http/1.1",
       "request failed: Operation timed out after "},
      {"unknown authority refused",
       {},
       "",
       "request failed: SSL certificate problem: self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(peer.Start());
    auto cl = Client::New(peer.URL(), "tok",
                          Limits{.Total = milliseconds{c.Offered == "http/1.1" ? 10000 : 500}},
                          MapEnvironment(c.Env));
    std::string body;
    auto r = cl->Get("/", [&](platform::GrowBuffer& b) -> Result<void> {
      body = b.View();
      return {};
    });
    if (c.Error.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
      EXPECT_NE(body.find("<HTML>"), std::string::npos);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message().substr(0, c.Error.size()), c.Error) << r.error().Message();
    }
    if (!c.Offered.empty()) {
      EXPECT_TRUE(peer.WaitFor("ALPN protocols advertised by the client: " + c.Offered + "\n"))
          << peer.Log();
    } else {
      const auto* f = r ? nullptr : r.error().As<TransportFailure>();
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->Code, CURLE_PEER_FAILED_VERIFICATION);
    }
    peer.Stop();
  }
}

// The listener accepts the connection and reads the client's hello but never
// answers it, so only a time limit ends the request. Whichever of the two
// limits is shorter ends it, long before the other would. The handshake's
// own limit runs on a fake clock that the listener moves on while it waits;
// libcurl keeps the connection set-up limit on real time.
TEST(TransportTLS, SilentHandshakeEndsAtTheShorterLimit) {
  platform::FakeClock clock;
  loopback::ScriptServer srv([&clock](loopback::Conn& c) {
    loopback::AdvanceUntilClosed(c, clock, std::chrono::seconds{5});
  });
  const std::string url = "https://127.0.0.1:" + std::to_string(srv.Port());
  const struct {
    const char* Name;
    Limits Bounds;
    bool OwnLimit;  // the handshake's own limit, not libcurl's connection set-up limit
  } cases[] = {
      {"handshake limit",
       Limits{.Connect = kConnectLimit, .TLSHandshake = kTLSHandshakeLimit, .Clock = &clock}, true},
      {"connection set-up limit includes the handshake",
       Limits{.Connect = milliseconds{300}, .TLSHandshake = milliseconds{10000}}, false},
      // The header limit starts only once the request is sent, even when it
      // is the shorter one.
      {"header limit does not cover the handshake",
       Limits{.Connect = kConnectLimit,
              .TLSHandshake = kTLSHandshakeLimit,
              .Header = std::chrono::seconds{5},
              .Clock = &clock},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto cl = Client::New(url, "tok", c.Bounds, MapEnvironment());
    for (int call = 0; call < 3; ++call) {
      SCOPED_TRACE(call == 0 ? "Get" : call == 1 ? "Post" : "PostSSE");
      platform::Cancellation ctx;
      auto r = call == 0   ? cl->Get("/x", nullptr)
               : call == 1 ? cl->Post("/x", platform::json::Value::Object({}), nullptr)
                           : cl->PostSSE(ctx, "/x", platform::json::Value::Object({}),
                                         [](const std::string&,
                                            const std::string&) -> Result<void> { return {}; });
      ASSERT_FALSE(r);
      if (c.OwnLimit) {
        EXPECT_EQ(r.error().Message(), "request failed: TLS handshake timeout");
        EXPECT_TRUE(r.error().Is(errTLSHandshakeTimeout()));
      } else {
        EXPECT_EQ(r.error().Message().rfind("request failed: ", 0), 0u) << r.error().Message();
        const auto* f = r.error().As<TransportFailure>();
        ASSERT_NE(f, nullptr) << r.error().Message();
        EXPECT_EQ(f->Code, CURLE_OPERATION_TIMEDOUT);
      }
    }
  }
}

}  // namespace
}  // namespace velmar::client
