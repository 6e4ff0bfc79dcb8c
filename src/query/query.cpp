// The query operation: the request body, the stream and the resolution of
// its end, with the recovery and the follow of its job.
#include "query/query.h"

#include <algorithm>

#include "jobs/follow.h"
#include "jobs/result.h"
#include "outcome/failures.h"
#include "outcome/sanitize.h"
#include "platform/quote.h"
#include "platform/signals.h"
#include "platform/strings.h"
#include "query/resolve.h"
#include "service/job.h"
#include "service/setup.h"
#include "service/vocabulary.h"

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
  deps.Err->Write("[velmar] 服务端返回的 job_id 无法用于取回结果：" +
                  outcome::SanitizeDetail(platform::Quote(jobID)) + "\n");
  return outcome::Failure(
      "query", outcome::ErrorCategory::QueryFailed,
      "服务端受理了查询，但返回的 job_id 不是 32 位小写十六进制，无法用 result 取回；该 job "
      "可能仍在服务端运行。原样重跑大概率复现；查服务端日志或上报。");
}

// Follows the running job of a broken stream as a result wait does, until
// it ends or the query's deadline passes. The outcome of a job that ended,
// exactly as the result command gives it; else (the deadline, a stop, polls
// that failed for good) nothing, with *job the latest record of the job
// read, for the query's own resolution.
std::optional<outcome::Outcome> followJob(const QueryDeps& deps, const std::string& jobID,
                                          std::optional<service::FetchedJob>* job) {
  // Once the stream is over a first signal cancels Skip(), which ends the
  // follow with the evidence so far.
  const platform::Cancellation* stop = deps.Signals ? &deps.Signals->Skip() : deps.Stop;
  // A stop that the stream has cancelled at its end would end every poll.
  if (deps.FollowStopped) stop = nullptr;
  jobs::JobWaitDeps w;
  w.Clock = deps.Clock;
  w.JobID = jobID;
  w.Deadline = deps.Input.FollowSec ? platform::Deadline::In(
                                          service::secondsToMs(*deps.Input.FollowSec), *deps.Clock)
                                    : deps.Deadline;
  if (deps.FollowStopped) {
    w.Stopped = deps.FollowStopped;
  } else if (stop != nullptr) {
    w.Stopped = [stop] { return stop->Canceled(); };
  }
  // As the stream's progress: the stderr line first, then the caller's sink.
  w.OnProgress = [&deps, &jobID](const jobs::WaitProgress& p) {
    const std::string line = jobs::waitProgressLine(p);
    deps.Err->Write(line);
    if (deps.Progress == nullptr) return;
    jobs::Progress step;
    step.What = jobs::Progress::Kind::Phase;
    // The line without its "[velmar] " opening and its line feed.
    step.Phase = std::string_view(line).substr(9, line.size() - 10);
    step.JobID = jobID;
    step.Evidences = static_cast<size_t>(p.Evidence);
    deps.Progress->Report(step);
  };
  w.Poll = [&deps, &jobID, stop](const platform::Deadline& deadline) -> jobs::JobPoll {
    std::string retryAfter;
    auto got = service::fetchJob(*deps.Client, deps.Input.Ticker, jobID,
                                 {.Ctx = stop, .RetryAfter = &retryAfter, .Deadline = deadline});
    return {std::move(got), jobs::parseRetryAfter(retryAfter, deps.Clock->WallNow())};
  };
  // Stopped already (the stream was cut for it): the recovery fetch stands.
  if (w.Stopped && w.Stopped()) return std::nullopt;
  deps.Debug.Line("following job " + jobID + " until it ends");
  jobs::JobWait waited = jobs::waitForJob(w);
  if (waited.End == jobs::WaitEnd::Settled && !waited.Failed && !waited.Other) {
    return jobs::resultOutcome(deps.Input.Ticker, jobID, std::move(waited).answer(),
                               {.Words = deps.Words});
  }
  if (waited.Seen && waited.Seen->Decoded) *job = std::move(waited.Seen);
  return std::nullopt;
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
  auto [o, res] = streamQuery(buildQueryBody(deps.Input), deps);
  if (deps.Input.Detach && !o.JobID.empty() && o.InterruptedBy == 0 && o.StreamErr.empty()) {
    return detached(o.JobID, deps);
  }
  std::optional<service::FetchedJob> job;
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
    client::RequestOptions bounds{.Deadline = deps.Deadline};
    if (deps.Signals) bounds.Ctx = &deps.Signals->Skip();
    if (o.InterruptedBy != 0) {
      // The user wants out: whether the job finished meanwhile is worth a
      // short look only, and another signal skips even that.
      if (deps.Deadline.Left() > kCheckAfterSignal) {
        bounds.Deadline = platform::Deadline::In(kCheckAfterSignal);
      }
      deps.Err->Write("[velmar] 正在向服务端确认该 job 是否已结束（最多约 " +
                      std::to_string(kCheckAfterSignal.count() / 1000) +
                      " 秒）；再按一次 Ctrl-C 跳过，直接输出已收到的证据\n");
    }
    job = tryRecoverJob(*deps.Client, deps.Input.Ticker, o.JobID, bounds);
    deps.Debug.Line(job ? "recovery: job " + o.JobID + " is " + job->Record.Status
                        : std::string("recovery: the job could not be fetched or decoded"));
    if (deps.Signals && o.InterruptedBy == 0) {
      o.InterruptedBy = deps.Signals->Received();
      if (o.InterruptedBy != 0) {
        deps.Err->Write("[velmar] 收到 " + platform::SignalName(o.InterruptedBy) +
                        "，已停止确认 job 状态\n");
      }
    }
  }
  if (deps.Input.Follow && o.InterruptedBy == 0 && job &&
      service::CheckJobRecord(job->Record, o.JobID) &&
      service::ParseJobStatus(job->Record.Status) == service::JobStatus::Running) {
    if (auto ended = followJob(deps, o.JobID, &job)) return std::move(*ended);
    if (deps.Signals) o.InterruptedBy = deps.Signals->Received();
  }
  const bool stopped = deps.StoppedWaiting != nullptr && deps.StoppedWaiting->load();
  return resolveQueryOutcome(
      std::move(o), res, std::move(job),
      {.Ticker = deps.Input.Ticker, .StoppedWaiting = stopped, .Words = deps.Words});
}

}  // namespace velmar::query
