// Turns what a stream brought into exactly one output and the exit code:
// the result, the service's error, a recovered job, or the partial evidence
// with a command that fetches the job later.
#include "cmd/query_outcome.h"

#include "cmd/sanitize.h"
#include "cmd/classify.h"
#include "cmd/envelope.h"
#include "cmd/job.h"
#include "cmd/render.h"

namespace velmar::cmd {

using platform::json::Value;

// Validity is checked before the walk, so a cut-off list such as `[1,2` counts 0 and not 2. An
// empty view is not JSON and gives 0 as well, which lets recoverOrPartial test for evidence with a
// plain > 0.
int64_t countArray(std::string_view raw) {
  if (!platform::json::Valid(raw)) return 0;
  int64_t n = 0;
  platform::json::ArrayElements items(raw);
  for (std::string_view element; items.Next(&element);) ++n;
  return n;
}

namespace {

// The job after a broken stream, or nothing when it cannot be fetched or its
// record does not decode. Reports nothing itself.
std::optional<FetchedJob> tryRecoverJob(client::Client& c, const std::string& ticker,
                                        const std::string& jobID) {
  auto got = fetchJob(c, ticker, jobID);
  if (!got || !got->Decoded) return std::nullopt;
  return std::move(*got);
}

// How a partial result is labelled: after a broken stream, or after an
// interrupt of the stream.
struct PartialKind {
  // Becomes the "error" member of the JSON document; the readable output does not show it.
  const char* category;
  const char* instruction;
  const char* readable;  // opens the readable lines, before the count
  // 1 after a broken stream, 128 plus the signal number after an interrupt, so SIGINT (2) exits
  // with 130.
  int code;
};

constexpr const char* kDisconnectedInstruction =
    "流在返回完整结果前中断，且未能自动恢复。勿重跑原查询；用 resume_command 取该 job"
    "（仍在运行则稍后再取）。";
constexpr const char* kInterruptedInstruction =
    "查询被中断（收到中断信号），该 job 可能仍在服务端运行。勿重跑原查询；用 resume_command"
    "（即 velmar result --ticker <ticker> <job_id>）稍后取该 job。";
// The one interrupt text that advises running the query again: without a job id there is nothing
// to resume. The two texts above forbid a rerun because the job can still be fetched.
constexpr const char* kInterruptedNoJobInstruction =
    "查询被中断（收到中断信号），尚未收到 job_id，服务端可能仍在运行该查询；无法续取，"
    "需要结果请重跑原查询。";

// In JSON mode everything goes to out as one document. Otherwise the evidence goes to out and the
// count, job id and resume command go to err, so a pipe on stdout carries evidence alone. Either
// way the exit code is the one in kind.
int emitPartialResult(const std::string& jobID, std::string_view evidences, const QueryDeps& deps,
                      const PartialKind& kind) {
  // An empty view is not a JSON value, so it is replaced before being embedded raw in the document
  // below.
  const std::string_view list = evidences.empty() ? std::string_view(kEmptyArray) : evidences;
  // There may be no command for this ticker and id; JSON then carries null and the readable text
  // drops its resume lines.
  auto resume = resumeCommandFor(deps.ticker, jobID);
  int64_t count = countArray(list);
  if (deps.jsonMode) {
    writeJSON(*deps.out, Value::Object({
                             {"command", "query"},
                             {"error", kind.category},
                             {"evidences", Value::RawView(list)},
                             {"instruction", kind.instruction},
                             {"job_id", jobID},
                             {"partial", count},
                             {"recoverable", true},
                             {"resume_command", resume ? Value(*resume) : Value::Null()},
                             {"stats", Value::Object({})},
                         }));
    return kind.code;
  }
  renderEvidencesHuman(*deps.out, list);
  std::string text = "\n[velmar] " + std::string(kind.readable) + std::to_string(count) +
                     " 条部分证据。\n[velmar] job_id: " + SanitizeDetail(jobID) + "\n";
  if (resume) text += "[velmar] 勿重跑原查询；用以下命令续取：\n[velmar]   " + *resume + "\n";
  deps.err->Write(text);
  return kind.code;
}

// Used when the service itself reported an error in the stream. No job is fetched here: the output
// rests on the fragments already kept, and the exit code is 1 whether or not the job was aborted.
int emitQueryStreamError(const StreamOutcome& o, const QueryDeps& deps) {
  std::string message = SanitizeDetail(o.streamErr);
  const std::string_view list = o.partial.Array();
  auto resume = resumeCommandFor(deps.ticker, o.jobID);
  if (deps.jsonMode) {
    // A map rather than a fixed list, because job_id is added below only when the stream named a
    // job.
    std::map<std::string, Value> obj{
        {"command", "query"},
        {"error", o.aborted ? "aborted" : "query_failed"},
        {"evidences", Value::RawView(list)},
        {"instruction", "服务端在查询过程中报错（fail-loud）。已附已采集的部分证据。"},
        {"message", message},
        {"partial", static_cast<int64_t>(o.partial.Count())},
        {"recoverable", o.aborted},
        {"resume_command", resume ? Value(*resume) : Value::Null()},
    };
    if (!o.jobID.empty()) obj["job_id"] = o.jobID;
    writeJSON(*deps.out, Value::Object(std::move(obj)));
    return 1;
  }
  deps.err->Write("[velmar] query 失败：" + message + "\n");
  // The readable form prints evidence only if some was kept, while the JSON form has its
  // "evidences" member in either case.
  if (!o.partial.Empty()) {
    deps.err->Write("[velmar] 已采集 " + std::to_string(o.partial.Count()) + " 条部分证据：\n");
    renderEvidencesHuman(*deps.out, list);
  }
  if (!o.jobID.empty()) {
    deps.err->Write("[velmar] job_id: " + SanitizeDetail(o.jobID) +
                    (resume ? "（重取：" + *resume + "）" : "") + "\n");
  }
  return 1;
}

// The job runs on after the caller stopped waiting for it: the evidence so
// far and the ways to fetch the rest; a success, not a failure.
int emitStillRunning(const std::string& jobID, std::string_view evidences, const QueryDeps& deps) {
  auto resume = resumeCommandFor(deps.ticker, jobID);
  std::string instruction =
      "查询仍在运行（job 未结束），本次调用先返回已收到的部分证据。勿重跑原查询；稍后调用 "
      "velmar_result（ticker=" +
      deps.ticker + "，job_id=" + jobID + "）或运行 resume_command 取完整结果。";
  if (deps.jsonMode) {
    // This document has "status" set to "running" and no "error" member, which tells it apart from
    // the partial result, whose other members are the same.
    writeJSON(*deps.out, Value::Object({
                             {"command", "query"},
                             {"evidences", Value::RawView(evidences)},
                             {"instruction", instruction},
                             {"job_id", jobID},
                             {"partial", countArray(evidences)},
                             {"recoverable", true},
                             {"resume_command", resume ? Value(*resume) : Value::Null()},
                             {"stats", Value::Object({})},
                             {"status", "running"},
                         }));
    return 0;
  }
  renderEvidencesHuman(*deps.out, evidences);
  deps.err->Write("[velmar] " + instruction + "\n");
  return 0;
}

// Needs a non-empty job id; resolveQueryOutcome checks that before both of its calls. The order of
// the cases is the rule here: a completed job beats an interrupt, an interrupt beats the job's own
// failure, and only a job that has not ended can be reported as still running.
int recoverOrPartial(const StreamOutcome& o, const QueryDeps& deps) {
  const auto fetched = tryRecoverJob(*deps.client, deps.ticker, o.jobID);
  // Points into fetched, and list below may view the same record, so fetched has to live until the
  // output is written.
  const JobRecord* job = fetched ? &fetched->Record : nullptr;
  // A finished job counts as full success with exit code 0, even if the stream broke or the user
  // interrupted it.
  if (job && job->Status == "completed") {
    renderResultTo(*deps.out, deps.jsonMode, o.jobID, job->Evidences, job->Stats);
    return 0;
  }
  // The job's list replaces the stream's fragments only when it holds at least one element. If the
  // record has `[]` and three fragments were kept, the three fragments are printed.
  bool jobHasEvidence = job && countArray(job->Evidences) > 0;
  const std::string_view list = jobHasEvidence ? job->Evidences : o.partial.Array();
  if (o.interruptedBy != 0) {
    return emitPartialResult(
        o.jobID, list, deps,
        {"interrupted", kInterruptedInstruction, "查询被中断，该 job 可能仍在服务端运行；已恢复 ",
         128 + o.interruptedBy});
  }
  // Reached only without an interrupt. The job has ended for good, so its status and message are
  // reported instead of advice to fetch it later.
  if (job && (job->Status == "aborted" || job->Status == "error")) {
    return emitTerminalJob(*deps.out, *deps.err, deps.jsonMode, "query", job->Status, o.jobID,
                           job->Message, list);
  }
  // The flag is optional, and a null pointer means that no caller can stop waiting. It is read
  // after the fetch, so a job that completed in the meantime is still returned in full.
  if (deps.stoppedWaiting && deps.stoppedWaiting->load()) {
    return emitStillRunning(o.jobID, list, deps);
  }
  // What remains is a job that could not be fetched or decoded, or one whose status is none of
  // those handled above.
  return emitPartialResult(
      o.jobID, list, deps,
      {"stream_disconnected", kDisconnectedInstruction, "流在返回完整结果前中断，已恢复 ", 1});
}

}  // namespace

// The checks run from the most to the least useful answer, and the first match prints and returns.
// Moving one changes which output wins when a stream brought several things, such as a job id
// followed by an error event.
int resolveQueryOutcome(const StreamOutcome& o, const platform::Result<void>& res,
                        const QueryDeps& deps) {
  // A received result wins over a later interrupt or transport error, so res is not looked at
  // here.
  if (o.gotResult) {
    renderResultTo(*deps.out, deps.jsonMode, o.jobID, o.evidences, o.stats);
    return 0;
  }
  if (o.interruptedBy != 0) {
    // The user stopped the query: whatever else the stream brought, the
    // evidence so far and the way to the job come first.
    if (!o.jobID.empty()) return recoverOrPartial(o, deps);
    return emitAgentError(
        *deps.out, *deps.err, deps.jsonMode, 128 + o.interruptedBy,
        {"query", "interrupted", true, std::nullopt, kInterruptedNoJobInstruction});
  }
  if (!o.streamErr.empty()) return emitQueryStreamError(o, deps);
  // A status error is classified by its HTTP status before the job id is considered. Other errors
  // fall through, since a broken connection may still leave a job to recover.
  if (!res) {
    if (const auto* se = res.error().As<client::StatusError>()) {
      return emitAgentError(*deps.out, *deps.err, deps.jsonMode, 1,
                            ClassifyQuery("query", se->Status, SanitizeDetail(se->Detail)));
    }
  }
  // Applies to a stream that ended normally too: a job id without a result is reason enough to ask
  // for the job.
  if (!o.jobID.empty()) return recoverOrPartial(o, deps);
  if (res) {
    return emitAgentError(
        *deps.out, *deps.err, deps.jsonMode, 1,
        {"query", "query_failed", false, std::nullopt,
         "服务端流已结束但未返回结果（无 result/error/job_id 事件）——请重试或联系运维。"});
  }
  // res holds an error from here on, because the success case has returned above; reading its
  // message relies on that.
  std::string detail = SanitizeDetail(res.error().Message());
  // Events did arrive, so the service was reached and the exit code is 1. With no event at all the
  // failure counts as a network one, with status 0 and exit code 2.
  if (o.sawEvent) {
    return emitAgentError(*deps.out, *deps.err, deps.jsonMode, 1,
                          {"query", "query_failed", false, std::nullopt,
                           "服务端流在返回可用结果前以异常事件终止：" + detail +
                               " 原样重跑大概率复现；请检查查询或联系运维。"});
  }
  return emitAgentError(*deps.out, *deps.err, deps.jsonMode, 2, ClassifyQuery("query", 0, detail));
}

}  // namespace velmar::cmd
