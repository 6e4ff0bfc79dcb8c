// The streaming query: progress on stderr, evidence fragments kept as they
// arrive, and an idle watchdog thread that cancels a silent stream.
#include "cmd/query_stream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "client/sanitize.h"
#include "platform/url.h"

namespace velmar::cmd {

using platform::Result;
using platform::json::Document;
using platform::json::ObjectDecoder;

namespace {

// Milliseconds on the monotonic clock, so a step of the wall clock can neither
// fake nor hide a silence.
int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wakes every second and cancels the stream once the last event is idleSec
// old. Shares only the last-event time, the stream's cancel and stderr.
class IdleWatchdog {
 public:
  IdleWatchdog(const std::atomic<int64_t>& lastEvent, int64_t idleSec, platform::Writer& err,
               client::Context& stream)
      : lastEvent_(lastEvent), idleSec_(idleSec), err_(err), stream_(stream), thread_([this] {
          loop();
        }) {}
  ~IdleWatchdog() { stop(); }

  // Stops the watchdog; it wakes at once.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Whether the watchdog cancelled the stream; read after stop().
  bool fired() const { return fired_.load(); }

 private:
  void loop() {
    auto next = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      next += std::chrono::seconds(1);
      if (cv_.wait_until(lock, next, [this] { return stopped_; })) return;
      int64_t silent = nowMillis() - lastEvent_.load();
      if (silent >= secondsToMs(idleSec_).count()) {
        err_.Write("\n[velmar] idle timeout after " + std::to_string(idleSec_) +
                   "s of no events — aborting\n");
        fired_.store(true);
        stream_.Cancel();
        return;
      }
    }
  }

  const std::atomic<int64_t>& lastEvent_;
  int64_t idleSec_;
  platform::Writer& err_;
  client::Context& stream_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;  // last: starts after everything above is ready
};

// Handles the events of one stream on the query thread.
class StreamEvents {
 public:
  StreamEvents(StreamOutcome& o, std::atomic<int64_t>& lastEvent, platform::Writer& err,
               const std::function<void(const std::string&)>& onProgress,
               const std::function<void(const std::string&)>& onJobID, size_t maxKept)
      : o_(o),
        lastEvent_(lastEvent),
        err_(err),
        onProgress_(onProgress),
        onJobID_(onJobID),
        maxKept_(maxKept) {}

  Result<void> operator()(const std::string& name, const std::string& data) {
    lastEvent_.store(nowMillis());
    o_.sawEvent = true;
    if (name == "accepted") return accepted(data);
    if (name == "progress") return progress(data);
    if (name == "evidence") return evidence(data);
    if (name == "result") return result(data);
    if (name == "error") return error(data);
    return {};
  }

  // Ends an open progress line; called when the stream is over.
  void closeLine() {
    if (!phase_.empty()) err_.Write("\n");
    phase_.clear();
  }

 private:
  Result<void> accepted(const std::string& data) {
    std::string id;
    auto doc = Document::Parse(data);
    if (!doc || !ObjectDecoder(doc->Root()).String("job_id", &id).Finish() || id.empty()) return {};
    o_.jobID = id;
    err_.Write("[velmar] job_id: " + client::SanitizeDetail(id) + "\n");
    if (onJobID_) onJobID_(id);
    return {};
  }

  Result<void> progress(const std::string& data) {
    std::string phase, note;
    if (auto doc = Document::Parse(data)) {
      (void)ObjectDecoder(doc->Root()).String("phase", &phase).String("note", &note).Finish();
    }
    std::string text;
    if (phase != phase_) {
      if (!phase_.empty()) text += "\n";
      text += "[velmar] " + client::SanitizeDetail(phase);
      if (!note.empty()) text += " (" + client::SanitizeDetail(note) + ")";
      phase_ = phase;
    }
    err_.Write(text + ".");
    if (onProgress_) onProgress_(client::SanitizeDetail(phase));
    return {};
  }

  Result<void> evidence(const std::string& data) {
    if (data.empty()) return {};
    std::string text = phase_.empty() ? "" : "\n";
    phase_.clear();
    bool valid = platform::json::Valid(data);
    if (valid && data.size() > maxKept_ - kept_) {
      if (!text.empty()) err_.Write(text);
      return platform::Error::WithDetail(
          "evidence fragments larger than " + std::to_string(maxKept_) + " bytes in all",
          client::TooLarge{maxKept_});
    }
    if (valid) {
      kept_ += data.size();
      o_.partial.push_back(data);
      text += "[velmar]   evidence: " + std::to_string(o_.partial.size()) + "\n";
    } else {
      text +=
          "[velmar]   丢弃无效证据碎片（" + std::to_string(data.size()) + " 字节，非合法 JSON）\n";
    }
    err_.Write(text);
    if (onProgress_ && valid) onProgress_("evidence: " + std::to_string(o_.partial.size()));
    return {};
  }

  Result<void> result(const std::string& data) {
    auto doc = Document::Parse(data);
    if (!doc) return platform::Error::Wrap("parse result event: ", doc.error());
    std::string evidences, stats;
    auto ok = ObjectDecoder(doc->Root()).Raw("evidences", &evidences).Raw("stats", &stats).Finish();
    if (!ok) return platform::Error::Wrap("parse result event: ", ok.error());
    o_.evidences = std::move(evidences);
    o_.stats = std::move(stats);
    o_.gotResult = true;
    return {};
  }

  Result<void> error(const std::string& data) {
    std::string message;
    int64_t partial = 0;
    bool aborted = false;
    if (auto doc = Document::Parse(data)) {
      (void)ObjectDecoder(doc->Root())
          .String("message", &message)
          .Int("partial", &partial)
          .Bool("aborted", &aborted)
          .Finish();
    }
    o_.streamErr = message;
    o_.aborted = aborted;
    std::string text = phase_.empty() ? "" : "\n";
    phase_.clear();
    text += "[velmar] error after " + std::to_string(partial) +
            " partial evidences: " + client::SanitizeDetail(message) + "\n";
    err_.Write(text);
    return {};
  }

  StreamOutcome& o_;
  std::atomic<int64_t>& lastEvent_;
  platform::Writer& err_;
  const std::function<void(const std::string&)>& onProgress_;
  const std::function<void(const std::string&)>& onJobID_;
  size_t maxKept_;
  size_t kept_ = 0;    // bytes of the fragments in o_.partial
  std::string phase_;  // phase of the open progress line; empty when none
};

}  // namespace

std::string signalName(int signo) {
  if (signo == SIGINT) return "SIGINT";
  if (signo == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(signo);
}

std::pair<StreamOutcome, Result<void>> streamQuery(const platform::json::Value& body,
                                                   const QueryDeps& deps) {
  client::Context own;
  client::Context& stream = deps.stop ? *deps.stop : own;
  StreamOutcome outcome;
  deps.err->Write("[velmar] streaming query (dial=" + std::to_string(deps.dialSec) +
                  "s idle=" + std::to_string(deps.idleSec) + "s)...\n");
  std::atomic<int64_t> lastEvent{nowMillis()};
  StreamEvents handler(outcome, lastEvent, *deps.err, deps.onProgress, deps.onJobID,
                       deps.maxKeptBytes);
  Result<void> res;
  {
    IdleWatchdog watchdog(lastEvent, deps.idleSec, *deps.err, stream);
    std::string path = "/tickers/" + platform::PathEscape(deps.ticker) + "/query/stream";
    if (deps.interrupts) deps.interrupts->Arm();
    res = deps.client->PostSSE(stream, path, body, std::ref(handler));
    if (deps.interrupts) outcome.interruptedBy = deps.interrupts->Disarm();
    handler.closeLine();
    watchdog.stop();
    outcome.idleAborted = watchdog.fired();
  }
  if (!res && res.error().As<client::TooLarge>() != nullptr) {
    deps.err->Write("[velmar] 已停止接收：" + client::SanitizeDetail(res.error().Message()) + "\n");
  }
  if (outcome.interruptedBy != 0) {
    deps.err->Write("[velmar] 收到 " + signalName(outcome.interruptedBy) + "，已中断流式查询\n");
  }
  stream.Cancel();
  return {std::move(outcome), std::move(res)};
}

}  // namespace velmar::cmd
