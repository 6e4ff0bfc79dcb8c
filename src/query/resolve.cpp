// The rules of a query's end: the result, the service's error, a recovered
// job, or the partial evidence with a command that fetches the job later.
#include "query/resolve.h"

#include "outcome/failures.h"
#include "outcome/render.h"
#include "outcome/sanitize.h"
#include "platform/quote.h"
#include "service/classify.h"
#include "service/vocabulary.h"

namespace velmar::query {

namespace {

// The command line's text can name resume_command, because the partial result carries that command
// beside it; elsewhere the step is spelled out with ticker and job id.
std::string disconnectedInstruction(const ResolveInputs& in, const std::string& jobID) {
  if (in.Words == service::Surface::CommandLine) {
    return "流在返回完整结果前中断，且未能自动恢复。勿重跑原查询；用 resume_command 取该 job"
           "（仍在运行则稍后再取）。";
  }
  return "流在返回完整结果前中断，且未能自动恢复。勿重跑原查询；" +
         service::FetchLaterStep(in.Words, in.Ticker, jobID) + "（仍在运行则稍后再取）。";
}

std::string interruptedInstruction(const ResolveInputs& in, const std::string& jobID) {
  if (in.Words == service::Surface::CommandLine) {
    return "查询被中断（收到中断信号），该 job 可能仍在服务端运行。勿重跑原查询；用 "
           "resume_command（即 velmar result --ticker <ticker> <job_id>）稍后取该 job。";
  }
  return "查询被中断，该 job 可能仍在服务端运行。勿重跑原查询；稍后" +
         service::FetchLaterStep(in.Words, in.Ticker, jobID) + "。";
}
constexpr const char* kInterruptedNoJobInstruction =
    "查询被中断（收到中断信号），尚未收到 job_id，服务端可能仍在运行该查询；无法续取，"
    "需要结果请重跑原查询。";

// What the outcome's views point into.
struct Kept {
  StreamOutcome Stream;
  std::optional<service::FetchedJob> Job;
};

// Serves the ends that leave no job to fetch: resolve calls it only after its test of JobID has
// failed.
outcome::AgentError queryFailed(std::string instruction) {
  return outcome::Failure("query", outcome::ErrorCategory::QueryFailed, std::move(instruction));
}

// The stream's job id is known and the job was fetched (or not): its result,
// its end, or the evidence so far.
outcome::Outcome recoverOrPartial(const Kept& k, const ResolveInputs& in) {
  const StreamOutcome& o = k.Stream;
  // Points into k, like the views in the returned outcome; null without a fetched job, so each use
  // below tests it first.
  const service::JobRecord* job = k.Job ? &k.Job->Record : nullptr;
  const auto resume = service::resumeCommandFor(in.Ticker, o.JobID);
  // An interrupt skips this branch and keeps its own category and signal. StoppedWaiting does not:
  // a refused record comes out as a server error even if the caller stopped waiting.
  if (in.OtherJob && o.InterruptedBy == 0) {
    // Another job's record says nothing about this one: only the stream's
    // own evidence is shown.
    return outcome::PartialResult{
        .Category = outcome::ErrorCategory::ServerError,
        .SoFar = {.JobID = o.JobID,
                  .Evidences = o.Partial.Array(),
                  .Dropped = o.Partial.Dropped(),
                  .ResumeCommand = resume},
        .Instruction = "取回 job 时服务端返回了另一个 job 的记录（" +
                       outcome::SanitizeDetail(platform::Quote(*in.OtherJob)) +
                       "），未予采用；已附本次流中收到的部分证据。勿重跑原查询；稍后" +
                       (in.Words == service::Surface::CommandLine
                            ? std::string("用 resume_command 再取该 job")
                            : service::FetchLaterStep(in.Words, in.Ticker, o.JobID)) +
                       "，仍不对请查服务端日志或上报。",
        .Readable = "取回 job 时服务端返回了另一个 job 的记录，未予采用；已恢复 "};
  }
  const service::JobStatus status =
      job ? service::ParseJobStatus(job->Status) : service::JobStatus::Unknown;
  // Tested before the interrupt, so a job that completed while the query was being stopped still
  // gives its full result, with no signal set.
  if (job && status == service::JobStatus::Completed) {
    return outcome::ResultDocument{
        .JobID = o.JobID, .Evidences = job->Evidences, .Stats = job->Stats};
  }
  // The two lists are not merged: one element in the record is enough for it to win. Fragments [1]
  // with a record of [5,6] show [5,6]; a record of [], or one that is no readable array, shows
  // [1].
  const bool jobHasEvidence = job && outcome::CountArray(job->Evidences) > 0;
  const std::string_view list = jobHasEvidence ? job->Evidences : o.Partial.Array();
  // Fragments dropped past the budget matter only when the stream's list is shown.
  const outcome::EvidenceSoFar soFar{.JobID = o.JobID,
                                     .Evidences = list,
                                     .Dropped = jobHasEvidence ? 0 : o.Partial.Dropped(),
                                     .ResumeCommand = resume};
  // Comes before the test for an ended job, so after a signal a job that failed or was aborted is
  // still reported as interrupted.
  if (o.InterruptedBy != 0) {
    outcome::Outcome out =
        outcome::PartialResult{.Category = outcome::ErrorCategory::Interrupted,
                               .SoFar = soFar,
                               .Instruction = interruptedInstruction(in, o.JobID),
                               .Readable = "查询被中断，该 job 可能仍在服务端运行；已恢复 "};
    // The exit code follows the signal: 2 gives 130 and 15 gives 143.
    out.Signal = o.InterruptedBy;
    return out;
  }
  // Must precede the StoppedWaiting branch, or a job that has already ended would be reported as
  // still running.
  if (job && service::EndedWithoutResult(status)) {
    return outcome::TerminalJob{.Command = "query",
                                .Status = job->Status,
                                .JobID = o.JobID,
                                .Message = job->Message,
                                .Evidences = list};
  }
  // Also reached when no job was fetched; the outcome then counts as a success and shows the
  // stream's fragments.
  if (in.StoppedWaiting) {
    return outcome::StillRunning{
        .SoFar = soFar,
        .Instruction =
            "查询仍在运行（job 未结束），本次调用先返回已收到的部分证据。勿重跑原查询；"
            "稍后" +
            service::FetchLaterStep(in.Words, in.Ticker, o.JobID) + "。",
        .Ticker = in.Ticker};
  }
  // The category is the same as for a plain broken stream; only the text differs, giving the size
  // of the result event that could not be kept.
  if (o.ResultNotHeld > 0) {
    return outcome::PartialResult{
        .Category = outcome::ErrorCategory::StreamDisconnected,
        .SoFar = soFar,
        .Instruction = "服务端的结果事件（约 " + std::to_string(o.ResultNotHeld) +
                       " 字节）超出内存上限，未能保留，随后取回该 job 也未成功。勿重跑原查询；用 "
                       "resume_command 取该 job。",
        .Readable = "结果事件超出内存上限未能保留，取回 job 也未成功；已恢复 "};
  }
  // What remains is a job that is running, has an unrecognised status or was not fetched, even if
  // the stream itself ended cleanly.
  return outcome::PartialResult{.Category = outcome::ErrorCategory::StreamDisconnected,
                                .SoFar = soFar,
                                .Instruction = disconnectedInstruction(in, o.JobID),
                                .Readable = "流在返回完整结果前中断，已恢复 "};
}

// The first matching rule wins, so the order of the tests is the precedence. The outcome holds
// views into k, which must therefore already be where it will stay.
outcome::Outcome resolve(const Kept& k, const platform::Result<void>& res,
                         const ResolveInputs& in) {
  const StreamOutcome& o = k.Stream;
  // A complete result outranks everything that came after it, be it a broken connection or an
  // interrupt.
  if (o.GotResult) {
    return outcome::ResultDocument{.JobID = o.JobID, .Evidences = o.Evidences, .Stats = o.Stats};
  }
  if (o.InterruptedBy != 0) {
    // The user stopped the query: whatever else the stream brought, the
    // evidence so far and the way to the job come first.
    if (!o.JobID.empty()) return recoverOrPartial(k, in);
    // Without a job id there is nothing to fetch later, so the outcome is a plain failure and the
    // fragments received are not passed on.
    outcome::Outcome out = outcome::Failure("query", outcome::ErrorCategory::Interrupted,
                                            kInterruptedNoJobInstruction);
    out.Signal = o.InterruptedBy;
    return out;
  }
  // An error event settles the query whatever res says; needsJobFetch asks for no job in this case
  // either.
  if (!o.StreamErr.empty()) {
    return outcome::StreamError{
        .Aborted = o.Aborted,
        .Message = o.StreamErr,
        .SoFar = {.JobID = o.JobID,
                  .Evidences = o.Partial.Array(),
                  .Dropped = o.Partial.Dropped(),
                  .ResumeCommand = service::resumeCommandFor(in.Ticker, o.JobID)},
        .Partial = o.Partial.Count()};
  }
  // Precedes the job id test: a 401 is reported as unauthorized even when the job id is known.
  if (!res && res.error().As<client::StatusError>() != nullptr) {
    return service::ClassifyRequest("query", res.error());
  }
  if (!o.JobID.empty()) return recoverOrPartial(k, in);
  if (o.ResultNotHeld > 0) {
    return queryFailed("服务端的结果事件（约 " + std::to_string(o.ResultNotHeld) +
                       " 字节）超出内存上限，未能保留；流中没有 job_id，无法续取。"
                       "请在同时进行的查询较少时重试，或联系运维。");
  }
  // Besides naming the clean end, this return guards the lines below, which read res.error() and
  // need res to have failed.
  if (res) {
    return queryFailed(
        "服务端流已结束但未返回结果（无 result/error/job_id 事件）——请重试或联系运维。");
  }
  if (res.error().As<client::TooLarge>() != nullptr) {
    // An event past the per-event bound: the stream is broken, not the network.
    return queryFailed("服务端流中的单个事件超出上限，已停止接收：" +
                       outcome::SanitizeDetail(res.error().Message()) +
                       " 原样重跑大概率复现；请检查查询或联系运维。");
  }
  // Separates a stream that broke after delivering something from a request that got nowhere: a
  // refused connection is query_failed after an event, but a network error before one.
  if (o.SawEvent) {
    return queryFailed("服务端流在返回可用结果前以异常事件终止：" +
                       outcome::SanitizeDetail(res.error().Message()) +
                       " 原样重跑大概率复现；请检查查询或联系运维。");
  }
  return service::ClassifyRequest("query", res.error());
}

}  // namespace

// Must agree with the order of tests in resolve: a wrong false loses a job that recoverOrPartial
// could have used, a wrong true fetches one that is ignored.
bool needsJobFetch(const StreamOutcome& o, const platform::Result<void>& res) {
  if (o.GotResult || o.JobID.empty()) return false;
  // Precedes the error tests because resolve also puts an interrupt before the stream's error
  // event.
  if (o.InterruptedBy != 0) return true;
  return o.StreamErr.empty() && (res || res.error().As<client::StatusError>() == nullptr);
}

outcome::Outcome resolveQueryOutcome(StreamOutcome o, const platform::Result<void>& res,
                                     std::optional<service::FetchedJob> job,
                                     const ResolveInputs& in) {
  // Both arguments move to the heap before resolving, since views taken first could be left
  // pointing at the moved-from objects.
  auto kept = std::make_shared<const Kept>(Kept{std::move(o), std::move(job)});
  outcome::Outcome out = resolve(*kept, res, in);
  out.Keep = std::move(kept);
  return out;
}

}  // namespace velmar::query
