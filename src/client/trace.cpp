// The client's trace lines: proxy choice, request, reply; the token and any
// user information in a URL never appear.
#include "client/trace.h"

#include <algorithm>
#include <vector>

#include "client/transport.h"
#include "platform/strings.h"
#include "platform/url.h"

namespace velmar::client {

namespace {

// The host of a URL's authority, without port or IPv6 brackets, lower case.
std::string hostOf(std::string_view url) {
  auto u = platform::ParseURL(url);
  if (!u) return "";
  std::string host = u->Host;
  if (!host.empty() && host[0] == '[') {
    host = host.substr(1, host.find(']') - 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  return platform::ToLowerASCII(host);
}

// The first of the names that is set and not empty, with its value.
std::pair<std::string, std::string> firstSet(const platform::Environment& env,
                                             const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    std::string v = env.Value(n);
    if (!v.empty()) return {n, v};
  }
  return {"", ""};
}

// Whether host is covered by a no_proxy list: "*", or an entry equal to the
// host or to one of its parent domains (a leading dot is allowed).
bool bypassed(const std::string& host, const std::string& list) {
  for (const std::string& raw : platform::Split(list, ",")) {
    std::string entry = platform::ToLowerASCII(platform::TrimSpace(raw));
    if (entry == "*") return true;
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() &&
        host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// Whether a reply header carries a credential or a session: its value is
// left out of the trace.
bool secretHeader(std::string_view name) {
  const std::string n = platform::ToLowerASCII(name);
  for (const char* exact :
       {"set-cookie", "set-cookie2", "cookie", "authorization", "proxy-authorization"}) {
    if (n == exact) return true;
  }
  for (const char* part : {"token", "secret", "session", "api-key", "apikey", "credential"}) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string millis(int64_t us) { return std::to_string(us / 1000) + " ms"; }

}  // namespace

std::string RedactURL(std::string_view url) {
  // Without a scheme (a proxy as libcurl also takes it) the authority starts
  // the text.
  const size_t scheme = url.find("://");
  const size_t begin = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", begin), url.size());
  const size_t at = url.substr(begin, end - begin).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, begin)) + "<redacted>" + std::string(url.substr(begin + at));
}

std::string describeProxy(const platform::Environment& env, std::string_view url) {
  auto u = platform::ParseURL(url);
  const std::string scheme = u ? u->Scheme : "";
  const std::string host = hostOf(url);
  const auto [noName, noList] = firstSet(env, {"no_proxy", "NO_PROXY"});
  if (!noList.empty() && bypassed(host, noList)) {
    return "proxy: none (" + host + " matches " + noName + ")";
  }
  std::vector<std::string> names{scheme + "_proxy"};
  // An upper-case HTTP_PROXY could be set by a CGI request header, so
  // libcurl ignores it.
  if (scheme != "http") names.push_back(platform::ToUpperASCII(scheme) + "_PROXY");
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  const auto [name, proxy] = firstSet(env, names);
  if (proxy.empty()) return "proxy: none";
  return "proxy: " + RedactURL(proxy) + " (from " + name + ")";
}

ExchangeTrace::ExchangeTrace(const TraceSink& sink, const platform::Clock& clock,
                             const Request& req)
    : sink_(sink), clock_(clock), start_(clock.Now()) {
  if (!sink_) return;
  what_ = std::string(req.Method) + " " + RedactURL(req.URL);
  std::string head = "> " + what_;
  if (!req.Body.empty()) head += " (" + std::to_string(req.Body.size()) + " bytes)";
  sink_(head);
  for (const std::string& h : req.Headers) {
    const std::string name = h.substr(0, h.find(':'));
    sink_("> " +
          (platform::ToLowerASCII(name) == "authorization" ? name + ": Bearer <redacted>" : h));
  }
}

long long ExchangeTrace::elapsedMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start_).count();
}

void ExchangeTrace::opened(int status) {
  if (!sink_ || opened_) return;
  opened_ = true;
  sink_("< " + std::to_string(status) + " " + what_ + ": stream open after " +
        std::to_string(elapsedMs()) + " ms");
}

void ExchangeTrace::replied(const std::vector<std::string>& head) {
  if (!sink_) return;
  for (const std::string& line : head) {
    const size_t colon = line.find(':');
    const bool statusLine = line.compare(0, 5, "HTTP/") == 0;
    if (!statusLine && colon != std::string::npos && secretHeader(line.substr(0, colon))) {
      sink_("< " + line.substr(0, colon) + ": <redacted>");
    } else {
      sink_("< " + line);
    }
  }
}

void ExchangeTrace::timed(const Timings& t) {
  if (!sink_) return;
  timing_ = "< " + what_ + ": connect " + millis(t.ConnectUs) + ", TLS " +
            (t.TLSUs > 0 ? millis(t.TLSUs) : std::string("-")) + ", first byte " +
            millis(t.FirstByteUs) + ", total " + millis(t.TotalUs);
}

void ExchangeTrace::finished(int status, std::string_view error) {
  if (!sink_) return;
  std::string line = "< " + (status > 0 ? std::to_string(status) : std::string("---")) + " " +
                     what_ + ": " + std::to_string(bytes_) + " bytes in " +
                     std::to_string(elapsedMs()) + " ms";
  if (!error.empty()) line += "; " + std::string(error);
  sink_(line);
  if (!timing_.empty()) sink_(timing_);
}

}  // namespace velmar::client
