// The streaming query: progress on stderr, evidence fragments kept as they
// arrive, and an idle watchdog thread that cancels a silent stream.
#include "cmd/query_stream.h"

#include <atomic>
#include <charconv>
#include <csignal>

#include "client/trace.h"
#include "cmd/idle_watchdog.h"
#include "cmd/job.h"
#include "cmd/sanitize.h"
#include "cmd/service.h"
#include "platform/clock.h"

namespace velmar::cmd {

using platform::Result;
using platform::json::ObjectDecoder;

namespace {

// The last-event time on the watchdog's clock, the monotonic one, so a step
// of the wall clock can neither fake nor hide a silence.
int64_t nowMillis() { return platform::MonotonicClock().NowMillis(); }

// The query thread's stderr text: collected while the events of one network
// read are handled and written in one piece after it, so that a stream of
// small events costs one write per read instead of one per line. Only whole
// lines (and the open progress line) are in it when it goes out, and each
// piece is one Write, so the watchdog's lines never land inside one.
class StderrBatch {
 public:
  explicit StderrBatch(platform::Writer& w) : w_(w) {}
  ~StderrBatch() { flush(); }
  StderrBatch(const StderrBatch&) = delete;
  StderrBatch& operator=(const StderrBatch&) = delete;

  std::string& text() { return text_; }
  // Appends "<prefix><n>\n" without temporaries.
  void line(std::string_view prefix, size_t n) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, n);
    text_.append(prefix);
    text_.append(digits, r.ptr);
    text_.push_back('\n');
    if (text_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (text_.empty()) return;
    w_.Write(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kFlushAt = size_t{64} * 1024;
  platform::Writer& w_;
  std::string text_;
};

// Handles the events of one stream on the query thread.
class StreamEvents {
 public:
  StreamEvents(StreamOutcome& o, std::atomic<int64_t>& lastEvent, StderrBatch& err,
               const QueryDeps& deps)
      : o_(o),
        lastEvent_(lastEvent),
        err_(err),
        onProgress_(deps.OnProgress),
        onJobID_(deps.OnJobID),
        onStatus_(deps.OnStatus),
        detach_(deps.Detach) {}

  Result<void> operator()(const std::string& name, std::string& data) {
    lastEvent_.store(nowMillis());
    o_.SawEvent = true;
    if (name == event::kAccepted) return accepted(data);
    if (name == event::kProgress) return progress(data);
    if (name == event::kEvidence) return evidence(data);
    if (name == event::kResult) return result(data);
    if (name == event::kError) return error(data);
    return {};
  }

  // Ends an open progress line; called when the stream is over, and before
  // a line of another writer (a debug line) goes out.
  void closeLine() {
    if (!phase_.empty()) err_.text() += '\n';
    phase_.clear();
    err_.flush();
  }

 private:
  Result<void> accepted(const std::string& data) {
    std::string id;
    // An id that cannot address a job ("", "." or "..") is no job id at all.
    if (!platform::json::Valid(data) || !ObjectDecoder(data).String("job_id", &id).Finish() ||
        !usableJobID(id)) {
      return {};
    }
    o_.JobID = id;
    err_.text() += "[velmar] job_id: " + SanitizeDetail(id) + "\n";
    if (onJobID_) onJobID_(id);
    if (status_.Phase.empty()) showStatus("已受理", status_.Evidences);
    // Detached: the job is all this query waits for; ending the handler ends
    // the stream and closes its connection.
    if (detach_) return platform::Error("detached once the job was named");
    return {};
  }

  Result<void> progress(const std::string& data) {
    std::string phase, note;
    if (platform::json::Valid(data)) {
      (void)ObjectDecoder(data).String("phase", &phase).String("note", &note).Finish();
    }
    std::string& text = err_.text();
    if (phase != phase_) {
      if (!phase_.empty()) text += "\n";
      text += "[velmar] " + SanitizeDetail(phase);
      if (!note.empty()) text += " (" + SanitizeDetail(note) + ")";
      phase_ = phase;
    }
    text += '.';
    if (onProgress_) onProgress_(SanitizeDetail(phase));
    if (!phase.empty()) showStatus(SanitizeDetail(phase), status_.Evidences);
    return {};
  }

  Result<void> evidence(const std::string& data) {
    if (data.empty()) return {};
    if (!phase_.empty()) err_.text() += '\n';
    phase_.clear();
    const bool valid = platform::json::Valid(data);
    if (!valid) {
      err_.text() +=
          "[velmar]   丢弃无效证据碎片（" + std::to_string(data.size()) + " 字节，非合法 JSON）\n";
      return {};
    }
    if (!o_.Partial.Add(data)) {
      if (o_.Partial.Dropped() == 1) {
        err_.text() += "[velmar]   已保留的证据碎片达到 " + mebibytes(o_.Partial.BudgetBytes()) +
                       " 上限，此后的证据碎片不再保留（只计数）\n";
      }
      return {};
    }
    err_.line("[velmar]   evidence: ", o_.Partial.Count());
    if (onProgress_) onProgress_("evidence: " + std::to_string(o_.Partial.Count()));
    showStatus(status_.Phase, o_.Partial.Count());
    return {};
  }

  // The event is kept whole, taken over from the reader; the two members
  // are views into it.
  Result<void> result(std::string& data) {
    auto text = std::make_unique<const std::string>(std::move(data));
    std::vector<platform::json::RawMember> members;
    if (auto valid = platform::json::ValidateMembers(*text, &members); !valid) {
      return platform::Error::Wrap("parse result event: ", valid.error());
    }
    std::string_view evidences, stats;
    auto ok = ObjectDecoder(*text, members)
                  .RawView("evidences", &evidences)
                  .RawView("stats", &stats)
                  .Finish();
    if (!ok) return platform::Error::Wrap("parse result event: ", ok.error());
    o_.ResultEvent = std::move(text);
    o_.Evidences = evidences;
    o_.Stats = stats;
    o_.GotResult = true;
    return {};
  }

  Result<void> error(const std::string& data) {
    std::string message;
    int64_t partial = 0;
    bool aborted = false;
    if (platform::json::Valid(data)) {
      (void)ObjectDecoder(data)
          .String("message", &message)
          .Int("partial", &partial)
          .Bool("aborted", &aborted)
          .Finish();
    }
    o_.StreamErr = message;
    o_.Aborted = aborted;
    std::string& text = err_.text();
    if (!phase_.empty()) text += '\n';
    phase_.clear();
    text += "[velmar] error after " + std::to_string(partial) +
            " partial evidences: " + SanitizeDetail(message) + "\n";
    return {};
  }

  void showStatus(std::string phase, size_t evidences) {
    if (!onStatus_ || (phase == status_.Phase && evidences == status_.Evidences)) return;
    status_ = {std::move(phase), evidences};
    onStatus_(status_);
  }

  StreamOutcome& o_;
  std::atomic<int64_t>& lastEvent_;
  StderrBatch& err_;
  const std::function<void(const std::string&)>& onProgress_;
  const std::function<void(const std::string&)>& onJobID_;
  const std::function<void(const StatusFields&)>& onStatus_;
  bool detach_;
  std::string phase_;    // phase of the open progress line; empty when none
  StatusFields status_;  // what the status line was last told
};

}  // namespace

std::string mebibytes(size_t bytes) {
  const size_t mib = size_t{1} << 20;
  if (bytes == 0 || bytes % mib != 0) return std::to_string(bytes) + " 字节";
  return std::to_string(bytes / mib) + " MiB";
}

std::string signalName(int signo) {
  if (signo == SIGINT) return "SIGINT";
  if (signo == SIGTERM) return "SIGTERM";
  if (signo == SIGHUP) return "SIGHUP";
  return "signal " + std::to_string(signo);
}

std::pair<StreamOutcome, Result<void>> streamQuery(const platform::json::Value& body,
                                                   const QueryDeps& deps) {
  client::Cancellation own;
  client::Cancellation& stream = deps.Stop ? *deps.Stop : own;
  StreamOutcome outcome;
  outcome.Partial = KeptFragments(
      deps.Budget ? deps.Budget : std::make_shared<FragmentBudget>(kFragmentBudgetBytes));
  deps.Err->Write("[velmar] streaming query (dial=" + std::to_string(deps.DialSec) +
                  "s idle=" + std::to_string(deps.IdleSec) + "s)...\n");
  std::atomic<int64_t> lastEvent{nowMillis()};
  StderrBatch batch(*deps.Err);
  StreamEvents handler(outcome, lastEvent, batch, deps);
  Result<void> res;
  {
    IdleWatchdog watchdog(platform::MonotonicClock(), lastEvent, deps.IdleSec, *deps.Err, stream);
    // The client's debug lines go to stderr directly: the progress so far,
    // an open line ended, goes first.
    const client::TraceSink trace = deps.Client->Trace;
    if (trace) {
      deps.Client->Trace = [&handler, &trace](const std::string& line) {
        handler.closeLine();
        trace(line);
      };
    }
    if (deps.Signals) deps.Signals->Arm();
    // Whatever one read brought is on stderr before the next read starts.
    res = deps.Client->PostSSE(stream, streamPath(deps.Ticker), body, std::ref(handler),
                               [&batch] { batch.flush(); });
    // The signals stay the query's until its output is written.
    if (deps.Signals) {
      deps.Signals->StreamOver();
      outcome.InterruptedBy = deps.Signals->Received();
    }
    deps.Client->Trace = trace;
    handler.closeLine();
    watchdog.stop();
    outcome.IdleAborted = watchdog.fired();
  }
  if (!res && res.error().As<client::TooLarge>() != nullptr) {
    deps.Err->Write("[velmar] 已停止接收：" + SanitizeDetail(res.error().Message()) + "\n");
  }
  if (outcome.InterruptedBy != 0) {
    deps.Err->Write("[velmar] 收到 " + signalName(outcome.InterruptedBy) + "，已中断流式查询\n");
  }
  stream.Cancel();
  return {std::move(outcome), std::move(res)};
}

}  // namespace velmar::cmd
