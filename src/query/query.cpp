// The query operation: the request body, the stream and the resolution of
// its end, with the recovery and the follow of its job.
#include "query/query.h"

#include <algorithm>

#include "jobs/follow.h"
#include "jobs/result.h"
#include "outcome/failures.h"
#include "outcome/note.h"
#include "outcome/sanitize.h"
#include "platform/quote.h"
#include "platform/signals.h"
#include "platform/strings.h"
#include "query/resolve.h"
#include "service/job.h"
#include "service/setup.h"

namespace velmar::query {

using platform::json::Value;

namespace {

// How long the check of the job may take once a signal has come.
constexpr std::chrono::milliseconds kCheckAfterSignal{2000};

// Why the stream ended and what follows from it, for the debug trace.
void traceStreamEnd(service::DebugTrace debug, const StreamOutcome& o,
                    const platform::Result<void>& res, bool fetch) {
  if (!debug.On()) return;
  std::string line = "stream ended: ";
  line += res ? "closed by the service" : res.error().Message();
  line += o.GotResult ? ", result received" : ", no result";
  if (!o.StreamErr.empty()) line += ", error event";
  if (o.GotResult) {
    line += "; no recovery needed";
  } else if (fetch) {
    line += "; fetching job " + o.JobID + " to recover";
  } else if (o.JobID.empty()) {
    line += "; no job id, nothing to recover";
  } else {
    line += "; not recovering job " + o.JobID;
  }
  debug.Line(line);
}

// A detached query leaves with its job id, which a script takes as it is:
// only an id that result can fetch later is worth leaving with.
outcome::Outcome detached(const std::string& jobID, const QueryDeps& deps) {
  auto resume = service::resumeCommandFor(deps.Input.Ticker, jobID);
  if (resume) return outcome::Detached{.JobID = jobID, .ResumeCommand = std::move(resume)};
  outcome::Note(*deps.Err, outcome::CleanText::Own("服务端返回的 job_id 无法用于取回结果：") +
                               outcome::SanitizeDetail(platform::Quote(jobID)));
  return outcome::Failure(
      "query", outcome::ErrorCategory::QueryFailed,
      "服务端受理了查询，但返回的 job_id 不是 32 位小写十六进制，无法用 result 取回；该 job "
      "可能仍在服务端运行。原样重跑大概率复现；查服务端日志或上报。");
}

// What the check of a broken stream's job, and the follow of a job it finds
// running, came to.
struct Checked {
  std::optional<service::FetchedJob> Job;  // the latest record of the job that decoded
  std::optional<std::string> OtherJob;     // the check refused a record of this job
  // The follow saw the job end: the outcome the result command gives for it.
  std::optional<outcome::Outcome> Ended;
};

// Checks the stream's job once, and with deps.Input.Follow (and no signal so far)
// follows it while it runs as a result wait does, until it ends, the
// deadline (or --wait-timeout, a child of it) passes or wait is cancelled.
// The check is bounded by the call's deadline, or after a signal by a child
// deadline of a few seconds. Under the signals it is cancelled with the call
// (a second signal skips it); a call stopped from outside (an MCP host's
// cancel) still learns where its job stands, within the deadline.
Checked checkJob(const QueryDeps& deps, StreamOutcome& o, platform::Cancellation& call,
                 platform::Cancellation& wait, const platform::Deadline& deadline) {
  jobs::FollowDeps f;
  f.Poll = jobs::PollService(*deps.Client, deps.Input.Ticker, o.JobID, *deps.Clock);
  f.JobID = o.JobID;
  f.Clock = deps.Clock;
  f.Start = jobs::FollowStart::Check;
  f.Debug = deps.Debug;
  f.First = {.Deadline = deadline, .Stop = deps.Signals != nullptr ? &call : nullptr};
  if (o.InterruptedBy != 0) {
    // The user wants out: whether the job finished meanwhile is worth a
    // short look only, and another signal skips even that.
    f.First.Deadline = deadline.Within(kCheckAfterSignal);
    outcome::Note(*deps.Err,
                  outcome::CleanText::Own("正在向服务端确认该 job 是否已结束（最多约 " +
                                          std::to_string(kCheckAfterSignal.count() / 1000) +
                                          " 秒）；再按一次 Ctrl-C 跳过，直接输出已收到的证据"));
  }
  platform::Cancellation follow(wait);
  if (deps.Input.Follow && o.InterruptedBy == 0) {
    f.Then = jobs::FollowBounds{
        .Deadline = deps.Input.FollowSec
                        ? deadline.Within(service::SecondsToMs(*deps.Input.FollowSec))
                        : deadline,
        .Stop = &follow};
  }
  // As the stream's progress: the stderr line first, then the caller's sink.
  jobs::WaitLines lines(*deps.Err, deps.Progress);
  f.Progress = &lines;
  jobs::JobWait w = jobs::FollowJob(f);
  if (deps.Signals && o.InterruptedBy == 0) {
    o.InterruptedBy = deps.Signals->Received();
    if (o.InterruptedBy != 0 && !w.Followed) {
      outcome::Note(*deps.Err,
                    outcome::CleanText::Own("收到 " + platform::SignalName(o.InterruptedBy) +
                                            "，已停止确认 job 状态"));
    }
  }
  Checked c;
  if (w.Followed && w.End == jobs::WaitEnd::Settled && !w.Failed && !w.Other) {
    c.Ended = jobs::ResultOutcome(deps.Input.Ticker, o.JobID, std::move(w).answer(),
                                  {.Words = deps.Words});
    return c;
  }
  if (w.Other && !w.Followed) {
    c.OtherJob = w.Other->As<service::ForeignRecord>()->JobID;
  }
  if (w.Seen && w.Seen->Decoded) c.Job = std::move(w.Seen);
  return c;
}

}  // namespace

std::optional<TimeRange> parseRange(const std::string& rangeStr) {
  auto parts = platform::Split(rangeStr, "..");
  if (parts.size() != 2) return std::nullopt;
  TimeRange r{.Start = platform::TrimSpace(parts[0]), .End = platform::TrimSpace(parts[1])};
  if (r.Start.empty() || r.End.empty()) return std::nullopt;
  return r;
}

Value buildQueryBody(const QueryInput& in) {
  std::map<std::string, Value> body{{"question", in.Question}};
  if (!in.Asof.empty()) body["asOf"] = in.Asof;
  if (auto r = parseRange(in.Range)) {
    body["range"] = Value::Object({{"start", r->Start}, {"end", r->End}});
  }
  if (in.Strict) body["strict"] = true;
  return Value::Object(std::move(body));
}

outcome::Outcome runQuery(const QueryDeps& deps) {
  // The call's cancellation with its child for waiting, and its deadline on
  // its clock.
  platform::Cancellation ownCall;
  platform::Cancellation& call = deps.Stop != nullptr ? *deps.Stop : ownCall;
  std::optional<platform::Cancellation> ownWait;
  platform::Cancellation& wait = deps.Wait != nullptr ? *deps.Wait : ownWait.emplace(call);
  const platform::Deadline deadline =
      deps.Deadline.On() != nullptr
          ? deps.Deadline
          : platform::Deadline::In(std::chrono::milliseconds{0}, *deps.Clock);
  auto [o, res] = streamQuery(buildQueryBody(deps.Input), deps, wait);
  if (deps.Input.Detach && !o.JobID.empty() && o.InterruptedBy == 0 && o.StreamErr.empty()) {
    return detached(o.JobID, deps);
  }
  Checked checked;
  const bool fetch = needsJobFetch(o, res);
  traceStreamEnd(deps.Debug, o, res, fetch);
  if (fetch) {
    if (deps.Progress != nullptr) {
      jobs::Progress p;
      p.What = jobs::Progress::Kind::Recovering;
      p.JobID = o.JobID;
      p.Evidences = o.Partial.Count();
      p.Dropped = o.Partial.Dropped();
      deps.Progress->Report(p);
    }
    checked = checkJob(deps, o, call, wait, deadline);
    if (checked.Ended) return std::move(*checked.Ended);
  }
  // Without signals, a wait cancelled while the call is not: the caller
  // stopped waiting for a job that runs on.
  const bool stopped = deps.Signals == nullptr && wait.Canceled() && !call.Canceled();
  return resolveQueryOutcome(std::move(o), res, std::move(checked.Job),
                             {.Ticker = deps.Input.Ticker,
                              .StoppedWaiting = stopped,
                              .Words = deps.Words,
                              .OtherJob = std::move(checked.OtherJob)});
}

}  // namespace velmar::query
