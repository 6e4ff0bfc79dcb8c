// The exchange loop that Post, Get and PostSSE share. It waits in short
// slices, and on the context's wake-up descriptor, so that a cancellation from
// another thread, the TLS handshake limit and the response-header limit are
// noticed while a connect, a handshake, a header wait or a body read is blocked.
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "client/transport.h"
#include "platform/strings.h"

namespace velmar::client {

using platform::Error;
using platform::Result;

namespace {

struct EasyCleanup {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Longest single wait of the loop; bounds how late a cancellation is seen
// when the context offers no descriptor to wait on.
constexpr std::chrono::milliseconds kSlice{100};

// What the callbacks of one exchange share with the loop.
struct Exchange {
  CURL* Easy = nullptr;
  const BodySink* Sink = nullptr;
  const std::function<void()>* AfterReads = nullptr;
  const platform::Cancellation* Ctx = nullptr;
  int Status = 0;          // of the latest status line seen
  std::string RetryAfter;  // of the latest reply whose headers were seen
  bool HeadersDone = false;
  // Told the final reply's head once it is whole; null: no head is kept.
  const std::function<void(const std::vector<std::string>&)>* OnHeaders = nullptr;
  std::vector<std::string> Head;  // the latest reply's status and header lines
  bool Encoded = false;           // the latest reply's body has a Content-Encoding
  bool SizeTold = false;          // OnBodySize has been told
  const std::function<void(int64_t)>* OnBodySize = nullptr;
  bool Stopped = false;   // the sink asked to stop
  bool Canceled = false;  // body bytes arrived after a cancellation
  size_t Fed = 0;         // bytes the sink had since afterReads last ran
  // Sockets opened for a new connection, and when one was first seen
  // connected: libcurl reports the connect time only once TLS is up too.
  std::vector<curl_socket_t> Sockets;
  std::optional<platform::Clock::TimePoint> TcpUpAt;
};

int onSockopt(void* clientp, curl_socket_t fd, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    static_cast<Exchange*>(clientp)->Sockets.push_back(fd);
  }
  return CURL_SOCKOPT_OK;
}

bool anyConnected(const std::vector<curl_socket_t>& fds) {
  for (curl_socket_t fd : fds) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      return true;
    }
  }
  return false;
}

// Takes the status code out of a status line such as "HTTP/1.1 200 OK".
int statusOf(std::string_view line) {
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) {
    return 0;
  }
  int code = 0;
  for (size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') {
      return 0;
    }
    code = code * 10 + (line[i] - '0');
  }
  return code;
}

// The value of a header line "Name: value" when its name is name in any
// letter case, without surrounding blanks.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      strncasecmp(line.data(), name.data(), name.size()) != 0) {
    return std::nullopt;
  }
  return platform::TrimSpaceView(line.substr(name.size() + 1));
}

// The most header lines of one reply kept for OnHeaders.
constexpr size_t kKeptHeadLines = 100;

// Marks the final reply's head as whole and hands it to OnHeaders.
void headDone(Exchange* x) {
  x->HeadersDone = true;
  if (x->OnHeaders != nullptr && *x->OnHeaders) (*x->OnHeaders)(x->Head);
  x->Head.clear();
}

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* x = static_cast<Exchange*>(userdata);
  const size_t len = size * count;
  std::string_view line(data, len);
  if (x->HeadersDone) {
    return len;  // trailers after a chunked body
  }
  const bool blank = line == "\r\n" || line == "\n";
  if (line.substr(0, 5) == "HTTP/") {
    x->Status = statusOf(line);
    x->RetryAfter.clear();
    x->Head.clear();
    x->Encoded = false;
  } else if (auto value = headerValue(line, "retry-after")) {
    x->RetryAfter = std::string(*value);
  } else if (auto coding = headerValue(line, "content-encoding")) {
    x->Encoded = !(coding->size() == 8 && strncasecmp(coding->data(), "identity", 8) == 0);
  } else if (blank && x->Status >= 200) {
    headDone(x);  // 1xx replies are followed by the real one
    return len;
  }
  if (x->OnHeaders != nullptr && !blank && x->Head.size() < kKeptHeadLines) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    x->Head.emplace_back(line);
  }
  return len;
}

void settleHeaders(Exchange* x) {
  if (x->HeadersDone) {
    return;
  }
  long code = 0;
  curl_easy_getinfo(x->Easy, CURLINFO_RESPONSE_CODE, &code);
  x->Status = static_cast<int>(code);
  headDone(x);
}

Timings timingsOf(CURL* e) {
  Timings t;
  curl_off_t v = 0;
  if (curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &v) == CURLE_OK) t.ConnectUs = v;
  if (curl_easy_getinfo(e, CURLINFO_APPCONNECT_TIME_T, &v) == CURLE_OK) t.TLSUs = v;
  if (curl_easy_getinfo(e, CURLINFO_STARTTRANSFER_TIME_T, &v) == CURLE_OK) t.FirstByteUs = v;
  if (curl_easy_getinfo(e, CURLINFO_TOTAL_TIME_T, &v) == CURLE_OK) t.TotalUs = v;
  return t;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* x = static_cast<Exchange*>(userdata);
  const size_t len = size * count;
  settleHeaders(x);
  if (x->Ctx != nullptr && x->Ctx->Canceled()) {
    x->Canceled = true;
    return 0;  // anything other than len aborts the transfer
  }
  if (!x->SizeTold) {
    x->SizeTold = true;
    if (x->OnBodySize != nullptr && *x->OnBodySize) {
      curl_off_t declared = -1;
      if (x->Encoded ||
          curl_easy_getinfo(x->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) != CURLE_OK) {
        declared = -1;
      }
      (*x->OnBodySize)(declared);
    }
  }
  x->Fed += len;
  if (!(*x->Sink)(x->Status, std::string_view(data, len))) {
    x->Stopped = true;
    return 0;
  }
  if (x->Fed >= kReadBuffer && *x->AfterReads) {
    (*x->AfterReads)();
    x->Fed = 0;
  }
  return len;
}

bool httpOne(CURL* e) {
  long version = 0;
  curl_easy_getinfo(e, CURLINFO_HTTP_VERSION, &version);
  return version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
}

// The deadline of the phase a transfer whose headers are still awaited is in,
// for the two phases that libcurl has no limit of its own for: the TLS
// handshake and the wait for the reply's headers. Measured on the limits'
// clock; none when the phase has no such limit.
struct PhaseDeadline {
  platform::Clock::TimePoint At;
  const Error* Expired = nullptr;  // the error when At has passed
};

std::optional<PhaseDeadline> phaseDeadline(Exchange& x, const Limits& lim, bool tls,
                                           platform::Clock::TimePoint start,
                                           platform::Clock::TimePoint now) {
  // Zero until the request is about to go out; a reused connection gets
  // there at once.
  curl_off_t sentAt = 0;
  curl_easy_getinfo(x.Easy, CURLINFO_PRETRANSFER_TIME_T, &sentAt);
  if (sentAt > 0) {
    if (lim.Header.count() <= 0) {
      return std::nullopt;
    }
    return PhaseDeadline{start + std::chrono::microseconds(sentAt) + lim.Header,
                         &errHeaderTimeout()};
  }
  if (!tls || lim.TLSHandshake.count() <= 0) {
    return std::nullopt;
  }
  curl_off_t securedAt = 0;
  curl_easy_getinfo(x.Easy, CURLINFO_APPCONNECT_TIME_T, &securedAt);
  if (securedAt > 0) {
    return std::nullopt;
  }
  if (!x.TcpUpAt) {
    if (!anyConnected(x.Sockets)) {
      return std::nullopt;
    }
    x.TcpUpAt = now;
  }
  // Through a proxy the tunnel's own request comes before the handshake and
  // counts here; the connection set-up limit bounds both as well.
  return PhaseDeadline{*x.TcpUpAt + lim.TLSHandshake, &errTLSHandshakeTimeout()};
}

bool isHTTPS(CURLU* url) {
  char* scheme = nullptr;
  if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return false;
  }
  const bool yes = strcasecmp(scheme, "https") == 0;
  curl_free(scheme);
  return yes;
}

Error curlError(CURLcode code, const char* detail) {
  std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return Error::WithDetail(std::move(text), TransportFailure{code});
}

}  // namespace

Result<Reply> perform(Transport& t, const Request& req, const BodySink& sink,
                      const std::function<void()>& afterReads) {
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) {
    return Error("out of memory");
  }
  // Any scheme parses here; one that is not http or https fails when sent.
  // The path goes out exactly as built: a job id "." or ".." is a segment of
  // its own, not a step up the path.
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, req.URL.c_str(),
                                  CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS);
      uc != CURLUE_OK) {
    return Error("parse \"" + req.URL + "\": " + curl_url_strerror(uc));
  }

  // Declared before the handle that points at them, so they outlive it.
  Reply rep;
  Exchange x;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, SlistCleanup> headers;
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!t.Pool) {
    t.Pool.reset(curl_multi_init());
  }
  if (!easy || !t.Pool) {
    rep.How = Reply::End::Failed;
    rep.Cause = curlError(CURLE_OUT_OF_MEMORY, "");
    return rep;
  }
  if (req.Ctx != nullptr && req.Ctx->Canceled()) {
    rep.How = Reply::End::Canceled;
    rep.Cause = platform::CanceledError();
    return rep;
  }

  x.Easy = easy.get();
  x.Sink = &sink;
  x.AfterReads = &afterReads;
  x.Ctx = req.Ctx;
  x.OnHeaders = &req.OnHeaders;
  x.OnBodySize = &req.OnBodySize;
  headers.reset(configureEasy(easy.get(), t, req, url.get()));
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(easy.get(), CURLOPT_SOCKOPTFUNCTION, onSockopt);
  curl_easy_setopt(easy.get(), CURLOPT_SOCKOPTDATA, &x);

  CURLM* multi = t.Pool.get();
  const platform::Clock& clock =
      t.Timeouts.Clock != nullptr ? *t.Timeouts.Clock : platform::MonotonicClock();
  const auto start = clock.Now();
  const bool tls = isHTTPS(url.get());
  const int wakeFd = req.Ctx != nullptr ? req.Ctx->WakeFd() : -1;

  const Error* expired = nullptr;  // the limit of the handshake or the header wait ran out
  bool finished = false, canceled = false;
  CURLcode code = CURLE_OK;
  CURLMcode mc = curl_multi_add_handle(multi, easy.get());
  while (mc == CURLM_OK) {
    if (req.Ctx != nullptr && req.Ctx->Canceled()) {
      canceled = true;
      break;
    }
    int running = 0;
    mc = curl_multi_perform(multi, &running);
    if (x.Fed > 0 && afterReads) afterReads();
    x.Fed = 0;
    if (mc != CURLM_OK) {
      break;
    }
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy.get()) {
        finished = true;
        code = m->data.result;
      }
    }
    if (finished) {
      break;
    }

    auto wait = kSlice;
    if (!x.HeadersDone) {
      const auto now = clock.Now();
      if (auto d = phaseDeadline(x, t.Timeouts, tls, start, now)) {
        if (now >= d->At) {
          expired = d->Expired;
          break;
        }
        auto left = std::chrono::ceil<std::chrono::milliseconds>(d->At - now);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds{1}));
      }
    }
    curl_waitfd extra{};
    extra.fd = wakeFd;
    extra.events = CURL_WAIT_POLLIN;
    mc = curl_multi_poll(multi, wakeFd >= 0 ? &extra : nullptr, wakeFd >= 0 ? 1u : 0u,
                         static_cast<int>(wait.count()), nullptr);
  }
  curl_multi_remove_handle(multi, easy.get());

  rep.HeadersDone = x.HeadersDone;
  rep.Status = x.Status;
  rep.Times = timingsOf(easy.get());
  rep.RetryAfter = std::move(x.RetryAfter);
  if (expired != nullptr) {
    rep.How = Reply::End::Failed;
    rep.Cause = *expired;
  } else if (canceled || x.Canceled) {
    rep.How = Reply::End::Canceled;
    rep.Cause = platform::CanceledError();
  } else if (mc != CURLM_OK) {
    rep.How = Reply::End::Failed;
    rep.Cause = Error(curl_multi_strerror(mc));
  } else if (x.Stopped) {
    rep.How = Reply::End::Stopped;
  } else if (code == CURLE_OK && !x.HeadersDone && httpOne(easy.get())) {
    // libcurl accepts an HTTP/1 reply whose connection closed inside the headers.
    rep.How = Reply::End::Failed;
    rep.Cause = Error("unexpected EOF in the reply headers");
  } else if (code == CURLE_OK) {
    settleHeaders(&x);
    rep.HeadersDone = true;
    rep.Status = x.Status;
    rep.How = Reply::End::Complete;
  } else if (code == CURLE_OUT_OF_MEMORY && !x.HeadersDone) {
    // libcurl reports a reply header line beyond its limit as out of memory.
    rep.How = Reply::End::Failed;
    rep.Cause = Error::WithDetail(
        "reply header larger than " + std::to_string(CURL_MAX_HTTP_HEADER) + " bytes",
        TransportFailure{code});
  } else {
    rep.How = code == CURLE_PARTIAL_FILE ? Reply::End::CutShort : Reply::End::Failed;
    rep.Cause = curlError(code, errbuf);
  }
  return rep;
}

}  // namespace velmar::client
