// The result command: fetches one job by id and returns its result, or the
// failure for a job that is running, ended without a result, or unknown;
// with --wait it follows a running job until it ends.
#include "jobs/result.h"

#include "outcome/failures.h"
#include "outcome/note.h"
#include "outcome/render.h"
#include "outcome/sanitize.h"
#include "platform/quote.h"
#include "platform/signals.h"
#include "service/classify.h"
#include "service/vocabulary.h"

namespace velmar::jobs {

// Turns a fetched record, or the error of fetching it, into the command's outcome; a single fetch
// and a wait that was not stopped both end here. Errors are told apart first, then the record's
// status picks the kind of outcome. reader is looked at only for a running job.
outcome::Outcome ResultOutcome(const std::string& ticker, const std::string& jobID,
                               platform::Result<service::FetchedJob> got,
                               const ResultReader& reader) {
  if (!got) {
    if (const auto* other = got.error().As<service::ForeignRecord>()) {
      return service::OtherJobsRecord("result", other->JobID);
    }
    const auto* se = got.error().As<client::StatusError>();
    // Only a 404 means there is no such job. se is null for an error that is no StatusError, and
    // such errors, like a 500, are left to ClassifyRequest.
    if (se != nullptr && se->Status == 404) {
      return outcome::Failure("result", outcome::ErrorCategory::NotFound,
                              "无此 query job（" + outcome::SanitizeDetail(jobID) +
                                  "）：job_id 不存在或已过期被清扫。确需结果请重跑原查询。");
    }
    return service::ClassifyRequest("result", got.error());
  }
  // A record that decodes only in part still shows what it has.
  auto kept = std::make_shared<const service::FetchedJob>(std::move(*got));
  const service::JobRecord& job = kept->Record;
  outcome::Outcome out = [&]() -> outcome::Outcome {
    const service::JobStatus status = service::ParseJobStatus(job.Status);
    if (status == service::JobStatus::Completed) {
      return outcome::ResultDocument{
          .JobID = job.JobID, .Evidences = job.Evidences, .Stats = job.Stats};
    }
    // Must come before the plain Running test, which would take this case too. On the Tool surface
    // a running job is no error and hands over the evidence so far; elsewhere it is a
    // ResultNotReady failure without evidence.
    if (status == service::JobStatus::Running && reader.Words == service::Surface::Tool) {
      return outcome::StillRunning{
          .SoFar = {.JobID = jobID,
                    .Evidences = job.Evidences,
                    .ResumeCommand = service::resumeCommandFor(ticker, jobID)},
          .Instruction =
              "job 仍在运行，尚无完整结果，这不是错误；已附目前的证据。勿重跑原查询；"
              "稍后" +
              service::FetchLaterStep(reader.Words, ticker, jobID) + "。",
          .Command = "result",
          .Ticker = ticker,
          .WaitedSec = reader.WaitedSec};
    }
    if (status == service::JobStatus::Running) {
      return outcome::Failure(
          "result", outcome::ErrorCategory::ResultNotReady,
          "结果尚未就绪（job 仍在运行）。勿重跑原查询；稍后用同一 result 命令再取。",
          service::resumeCommandFor(ticker, jobID));
    }
    if (service::EndedWithoutResult(status)) {
      return outcome::TerminalJob{.Command = "result",
                                  .Status = job.Status,
                                  .JobID = jobID,
                                  .Message = job.Message,
                                  .Evidences = job.Evidences};
    }
    return outcome::Failure("result", outcome::ErrorCategory::ResultUnavailable,
                            "job 状态未知（" +
                                outcome::SanitizeDetail(platform::Quote(job.Status)) +
                                "）：无可用完整结果。");
  }();
  // The outcome may point into the record, so it shares ownership of it. Moving the shared_ptr
  // leaves the record at its address, so job and such views stay valid.
  out.Keep = std::move(kept);
  return out;
}

outcome::Outcome runResult(client::Client& c, const std::string& ticker, const std::string& jobID,
                           service::Surface words) {
  const platform::Clock& clock = platform::MonotonicClock();
  return ResultOutcome(
      ticker, jobID,
      FollowJob({.Poll = PollService(c, ticker, jobID, clock), .JobID = jobID, .Clock = &clock})
          .answer(),
      {.Words = words});
}

outcome::Outcome RunResultWait(client::Client& c, const std::string& ticker,
                               const std::string& jobID, const ResultWait& w) {
  // w.Clock is used unchecked, so it must be set, and it has to be the clock that w.Deadline was
  // made with.
  const auto started = w.Clock->Now();
  // First and Then get the same bounds, so no stage of the wait starts a fresh deadline.
  const FollowBounds bounds{.Deadline = w.Deadline, .Stop = w.Stop};
  JobWait waited = FollowJob({.Poll = PollService(c, ticker, jobID, *w.Clock),
                              .JobID = jobID,
                              .Clock = w.Clock,
                              .First = bounds,
                              .Then = bounds,
                              .Progress = w.Progress});
  // Any end but a stop is answered like a single fetch: a record that is still running gives
  // StillRunning or ResultNotReady, not an interruption.
  if (waited.End != WaitEnd::Stopped) {
    const auto waitedSec =
        std::chrono::duration_cast<std::chrono::seconds>(w.Clock->Now() - started).count();
    return ResultOutcome(ticker, jobID, std::move(waited).answer(),
                         {.Words = w.Words, .WaitedSec = waitedSec});
  }
  // With no record seen before the stop, the outcome has no evidence but still carries the job's
  // id and the resume command.
  auto kept =
      waited.Seen ? std::make_shared<const service::FetchedJob>(std::move(*waited.Seen)) : nullptr;
  const std::string_view evidences = kept ? kept->Record.Evidences : std::string_view();
  outcome::EvidenceSoFar soFar{.JobID = jobID, .Evidences = evidences};
  soFar.ResumeCommand = service::resumeCommandFor(ticker, jobID);
  outcome::Outcome out = outcome::PartialResult{
      .Category = outcome::ErrorCategory::Interrupted,
      .SoFar = std::move(soFar),
      .Instruction = w.Words == service::Surface::Tool
                         ? "等待被中断，该 job 可能仍在服务端运行。勿重跑原查询；稍后" +
                               service::FetchLaterStep(w.Words, ticker, jobID) + "。"
                         : "等待被中断（收到中断信号），该 job 可能仍在服务端运行。勿重跑原查询；"
                           "稍后用 resume_command 取该 job，加 --wait 则等到它结束。",
      .Readable = "等待被中断，该 job 可能仍在服务端运行；已取得 ",
      .Command = "result"};
  out.Keep = std::move(kept);
  return out;
}

outcome::Outcome ResultCommand(const ResultSettings& s, const std::string& server,
                               const platform::Environment& env) {
  const ResultInput& in = s.Input;
  auto setup =
      service::newQueryClient("result", service::SecondsToMs(in.DialSec), server, env, s.Debug);
  if (setup.Failure) return *setup.Failure;
  // Without --wait the signals are never armed, and the clock, deadline and progress settings go
  // unused.
  if (!in.Wait) return runResult(*setup.Client, in.Ticker, in.JobID, s.Words);

  ResultWait w;
  w.Clock = s.Clock;
  // The time for the wait starts here, after the client is set up, so the setup does not eat into
  // WaitSec.
  w.Deadline = platform::Deadline::In(service::SecondsToMs(in.WaitSec), *s.Clock);
  // Declared out here because w.Progress may point into it until RunResultWait returns. A given
  // s.Progress wins over lines written to s.Err.
  std::optional<WaitLines> lines;
  if (s.Progress != nullptr) {
    w.Progress = s.Progress;
  } else if (s.Err != nullptr) {
    w.Progress = &lines.emplace(*s.Err, nullptr);
  }
  w.Stop = s.Stop;
  w.Words = s.Words;
  if (s.Signals != nullptr) {
    // With Signals given, its stop replaces s.Stop; the two are not joined.
    w.Stop = &s.Signals->Stop();
    s.Signals->Arm();
  }
  outcome::Outcome out = RunResultWait(*setup.Client, in.Ticker, in.JobID, w);
  // The signals stay the wait's until the output is written: the caller
  // disarms them after printing.
  const int signo = s.Signals != nullptr ? s.Signals->Received() : 0;
  // Both tests are needed: a signal can arrive after the job has ended, and the answer already in
  // hand is then returned without it.
  if (signo != 0 && out.Category() == outcome::ErrorCategory::Interrupted) {
    out.Signal = signo;
    if (s.Err != nullptr)
      outcome::Note(*s.Err, outcome::CleanText::Own("收到 " + platform::SignalName(signo) +
                                                    "，已停止等待 job"));
  }
  return out;
}

}  // namespace velmar::jobs
