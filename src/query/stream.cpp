// The streaming query: progress on stderr, evidence fragments kept as they
// arrive, and an idle watchdog thread that cancels a silent stream.
#include "query/stream.h"

#include <algorithm>
#include <atomic>

#include "client/event_stream.h"
#include "client/trace.h"
#include "outcome/note.h"
#include "outcome/sanitize.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/strings.h"
#include "query/idle_watchdog.h"
#include "query/progress_lines.h"
#include "service/job.h"
#include "service/vocabulary.h"

namespace velmar::query {

using outcome::CleanText;
using platform::Result;
using platform::json::ObjectDecoder;

namespace {

// The last-event time on the watchdog's clock, the monotonic one, so a step
// of the wall clock can neither fake nor hide a silence.
int64_t nowMillis() { return platform::MonotonicClock().NowMillis(); }

// Handles the events of one stream on the query thread.
class StreamEvents {
 public:
  StreamEvents(StreamOutcome& o, client::EventBudget& events, std::atomic<int64_t>& lastEvent,
               ProgressLines& lines, StderrBatch& err, const QueryDeps& deps)
      : o_(o),
        events_(events),
        lastEvent_(lastEvent),
        lines_(lines),
        err_(err),
        sink_(deps.Progress),
        detach_(deps.Input.Detach) {}

  Result<void> operator()(const std::string& name, std::string& data) {
    lastEvent_.store(nowMillis());
    o_.SawEvent = true;
    if (name == service::event::kAccepted) return accepted(data);
    if (name == service::event::kProgress) return progress(data);
    if (name == service::event::kEvidence) return evidence(data);
    if (name == service::event::kResult) return result(data);
    if (name == service::event::kError) return error(data);
    return {};
  }

 private:
  Result<void> accepted(const std::string& data) {
    std::string id;
    // An id that cannot address a job ("", "." or "..") is no job id at all.
    if (!platform::json::Valid(data) || !ObjectDecoder(data).String("job_id", &id).Finish() ||
        !service::UsableJobID(id)) {
      return {};
    }
    o_.JobID = id;
    report(now(jobs::Progress::Kind::Accepted));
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
    jobs::Progress p = now(jobs::Progress::Kind::Phase);
    p.Phase = outcome::SanitizeDetail(phase);
    p.Note = outcome::SanitizeDetail(note);
    p.Received = phase;
    report(p);
    return {};
  }

  Result<void> evidence(const std::string& data) {
    if (events_.Dropped) {
      // Not held, so neither checked nor kept: counted as dropped like a
      // fragment past the budget, and the stream goes on.
      lines_.EndLine();
      o_.Partial.Drop();
      noteDropped();
      return {};
    }
    if (data.empty()) return {};
    lines_.EndLine();
    const bool valid = platform::json::Valid(data);
    if (!valid) {
      err_.Note(CleanText::Own("  丢弃无效证据碎片（" + std::to_string(data.size()) +
                               " 字节，非合法 JSON）"));
      return {};
    }
    // The fragment's bytes pass from the event to what is kept.
    if (!o_.Partial.Add(data, &events_.Held)) {
      noteDropped();
      return {};
    }
    report(now(jobs::Progress::Kind::Evidence));
    return {};
  }

  void noteDropped() {
    if (o_.Partial.Dropped() == 1) {
      err_.Note(CleanText::Own("  已保留的证据碎片达到 " +
                               platform::SizeText(o_.Partial.BudgetBytes()) +
                               " 上限，此后的证据碎片不再保留（只计数）"));
    }
  }

  // The event is kept whole, taken over from the reader with its share of
  // the budget; the two members are views into it. A result the budget could
  // not hold is not lost: the stream goes on, and once it ends the job is
  // fetched as after a break (or, without a job id, the query fails saying
  // why).
  Result<void> result(std::string& data) {
    if (events_.Dropped) {
      o_.ResultNotHeld = std::max<size_t>(events_.DroppedBytes, 1);
      lines_.EndLine();
      err_.Note(CleanText::Own("结果事件（约 " + std::to_string(o_.ResultNotHeld) +
                               " 字节）超出内存上限 " +
                               platform::SizeText(o_.Partial.BudgetBytes()) +
                               "，未能保留；流结束后改为向服务端取回该 job"));
      return {};
    }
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
    (void)events_.Held.MoveTo(o_.ResultShare, o_.ResultEvent->size());
    o_.Evidences = evidences;
    o_.Stats = stats;
    o_.GotResult = true;
    return {};
  }

  Result<void> error(const std::string& data) {
    std::string message;
    int64_t partial = 0;
    bool aborted = false;
    if (events_.Dropped) {
      // The service's message was too large to hold; the stream still ended
      // in an error.
      message =
          "错误事件（约 " + std::to_string(events_.DroppedBytes) + " 字节）超出内存上限，未能保留";
    } else if (platform::json::Valid(data)) {
      (void)ObjectDecoder(data)
          .String("message", &message)
          .Int("partial", &partial)
          .Bool("aborted", &aborted)
          .Finish();
    }
    o_.StreamErr = message;
    o_.Aborted = aborted;
    lines_.EndLine();
    err_.Note(CleanText::Own("error after " + std::to_string(partial) + " partial evidences: ") +
              outcome::SanitizeDetail(message));
    return {};
  }

  // An event of kind what with the counts and the job as they are now.
  jobs::Progress now(jobs::Progress::Kind what) const {
    jobs::Progress p;
    p.What = what;
    p.JobID = o_.JobID;
    p.Evidences = o_.Partial.Count();
    p.Dropped = o_.Partial.Dropped();
    return p;
  }

  // The stderr lines first, then the caller's sink.
  void report(const jobs::Progress& p) {
    lines_.Report(p);
    if (sink_ != nullptr) sink_->Report(p);
  }

  StreamOutcome& o_;
  client::EventBudget& events_;
  std::atomic<int64_t>& lastEvent_;
  ProgressLines& lines_;
  StderrBatch& err_;
  jobs::ProgressSink* sink_;
  bool detach_;
};

}  // namespace

std::pair<StreamOutcome, Result<void>> streamQuery(const platform::json::Value& body,
                                                   const QueryDeps& deps,
                                                   platform::Cancellation& wait) {
  // The idle watchdog cancels the stream alone.
  platform::Cancellation stream(wait);
  StreamOutcome outcome;
  // One budget for the evidence kept, the result event and the event being
  // read: a part of the one the client's replies draw from.
  const auto budget = deps.Budget ? deps.Budget
                                  : std::make_shared<platform::MemoryBudget>(kFragmentBudgetBytes,
                                                                             deps.Client->Memory);
  outcome.Partial = KeptFragments(budget);
  outcome.ResultShare = platform::MemoryShare(budget);
  client::EventBudget events(budget);
  outcome::Note(*deps.Err,
                CleanText::Own("streaming query (dial=" + std::to_string(deps.Input.DialSec) +
                               "s idle=" + std::to_string(deps.Input.IdleSec) + "s)..."));
  std::atomic<int64_t> lastEvent{nowMillis()};
  StderrBatch batch(*deps.Err);
  ProgressLines lines(batch);
  StreamEvents handler(outcome, events, lastEvent, lines, batch, deps);
  Result<void> res;
  {
    IdleWatchdog watchdog(platform::MonotonicClock(), lastEvent, deps.Input.IdleSec, *deps.Err,
                          stream);
    // The client's debug lines go to stderr directly: the progress so far,
    // an open line ended, goes first.
    client::RequestOptions request;
    request.Events = &events;
    if (deps.Debug.On()) {
      request.Trace = [&lines, &deps](const std::string& line) {
        lines.Close();
        deps.Debug.Line(line);
      };
    }
    if (deps.Signals) deps.Signals->Arm();
    // Whatever one read brought is on stderr before the next read starts.
    res = deps.Client->PostSSE(
        stream, service::StreamPath(deps.Input.Ticker), body, std::ref(handler),
        [&batch] { batch.Flush(); }, request);
    // The signals stay the query's until its output is written.
    if (deps.Signals) {
      deps.Signals->StreamOver();
      outcome.InterruptedBy = deps.Signals->Received();
    }
    lines.Close();
    watchdog.stop();
    outcome.IdleAborted = watchdog.fired();
  }
  if (!res && res.error().As<client::TooLarge>() != nullptr) {
    outcome::Note(*deps.Err,
                  CleanText::Own("已停止接收：") + outcome::SanitizeDetail(res.error().Message()));
  }
  if (outcome.InterruptedBy != 0) {
    outcome::Note(*deps.Err, CleanText::Own("收到 " + platform::SignalName(outcome.InterruptedBy) +
                                            "，已中断流式查询"));
  }
  return {std::move(outcome), std::move(res)};
}

}  // namespace velmar::query
