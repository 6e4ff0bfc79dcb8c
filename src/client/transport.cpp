// The libcurl transport's settings: what every request of one client shares,
// read from the environment once, and how they are applied to a request.
#include "client/transport.h"

namespace velmar::client {

using platform::Error;
using platform::Result;

namespace {

void globalInit() {
  static const CURLcode once = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)once;
}

}  // namespace

const Error& errHeaderTimeout() {
  static const Error e("timeout awaiting response headers");
  return e;
}

const Error& errTLSHandshakeTimeout() {
  static const Error e("TLS handshake timeout");
  return e;
}

std::unique_ptr<Transport> newTransport(const platform::Environment& env, Limits limits) {
  globalInit();
  auto t = std::make_unique<Transport>();
  t->Timeouts = limits;
  t->HTTP2 = !env.Value("VELMAR_ENABLE_HTTP2").empty();
#if defined(__linux__)
  // macOS builds trust the system keychain through their TLS library instead.
  t->CAFile = env.Value("SSL_CERT_FILE");
  t->CADir = env.Value("SSL_CERT_DIR");
#endif
  t->Pool.reset(curl_multi_init());
  if (t->Pool) {
    curl_multi_setopt(t->Pool.get(), CURLMOPT_MAXCONNECTS, 100L);
  }
  return t;
}

curl_slist* configureEasy(CURL* e, const Transport& t, const Request& req, CURLU* url) {
  curl_easy_setopt(e, CURLOPT_CURLU, url);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(e, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Large reads: a fast stream is handled in few passes, while a read still
  // returns whatever has arrived, so a slow one is not held back.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReadBuffer));
  // libcurl counts the TLS handshake into the connection set-up; the
  // handshake's own, shorter limit is kept by the exchange loop.
  if (t.Timeouts.Connect.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.Timeouts.Connect.count()));
  }
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
  // Certificates are always verified; there is deliberately no way around it.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!t.CAFile.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, t.CAFile.c_str());
  }
  if (!t.CADir.empty()) {
    curl_easy_setopt(e, CURLOPT_CAPATH, t.CADir.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   t.HTTP2 ? long{CURL_HTTP_VERSION_2TLS} : long{CURL_HTTP_VERSION_1_1});
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  // A proxy tunnel's own reply must not be taken for the service's headers.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (req.TotalLimit.count() > 0) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(req.TotalLimit.count()));
  }
  if (std::string_view(req.Method) == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.Body.data());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_slist* headers = nullptr;
  for (const auto& h : req.Headers) {
    headers = curl_slist_append(headers, h.c_str());
  }
  // Without this libcurl would add "Expect: 100-continue" to large bodies.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  return headers;
}

}  // namespace velmar::client
