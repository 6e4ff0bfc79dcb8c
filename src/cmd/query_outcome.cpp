// Turns what a stream brought into exactly one output and the exit code:
// the result, the service's error, a recovered job, or the partial evidence
// with a command that fetches the job later.
#include "cmd/query_outcome.h"

#include "client/sanitize.h"
#include "cmd/classify.h"
#include "cmd/envelope.h"
#include "cmd/job.h"
#include "cmd/render.h"

namespace velmar::cmd {

using platform::json::Value;

std::string assembleArray(const std::vector<std::string>& fragments) {
  size_t size = 2;
  for (const auto& f : fragments) size += f.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < fragments.size(); i++) {
    if (i > 0) out += ',';
    out += fragments[i];
  }
  out += ']';
  return out;
}

int64_t countArray(std::string_view raw) {
  if (!platform::json::Valid(raw)) return 0;
  int64_t n = 0;
  platform::json::ArrayElements items(raw);
  for (std::string_view element; items.Next(&element);) ++n;
  return n;
}

namespace {

// The job after a broken stream, or nothing when it cannot be fetched or its
// record does not decode. The record points into *body. Reports nothing
// itself.
std::optional<JobRecord> tryRecoverJob(client::Client& c, const std::string& ticker,
                                       const std::string& jobID, std::string* body) {
  auto got = fetchJob(c, ticker, jobID);
  if (!got) return std::nullopt;
  *body = std::move(*got);
  JobRecord job;
  if (!decodeJobRecord(*body, &job)) return std::nullopt;
  return job;
}

int emitPartialResult(const std::string& jobID, std::string_view evidences, const QueryDeps& deps) {
  const std::string_view list = evidences.empty() ? std::string_view(kEmptyArray) : evidences;
  auto resume = resumeCommandFor(deps.ticker, jobID);
  int64_t count = countArray(list);
  if (deps.jsonMode) {
    writeJSON(*deps.out, Value::Object({
                             {"command", "query"},
                             {"error", "stream_disconnected"},
                             {"evidences", Value::RawView(list)},
                             {"instruction",
                              "流在返回完整结果前中断，且未能自动恢复。勿重跑原查询；用 "
                              "resume_command 取该 job（仍在运行则稍后再取）。"},
                             {"job_id", jobID},
                             {"partial", count},
                             {"recoverable", true},
                             {"resume_command", resume ? Value(*resume) : Value::Null()},
                             {"stats", Value::Object({})},
                         }));
    return 1;
  }
  renderEvidencesHuman(*deps.out, list);
  std::string text = "\n[velmar] 流在返回完整结果前中断，已恢复 " + std::to_string(count) +
                     " 条部分证据。\n[velmar] job_id: " + jobID + "\n";
  if (resume) text += "[velmar] 勿重跑原查询；用以下命令续取：\n[velmar]   " + *resume + "\n";
  deps.err->Write(text);
  return 1;
}

int emitQueryStreamError(const StreamOutcome& o, const QueryDeps& deps) {
  std::string message = client::SanitizeDetail(o.streamErr);
  std::string list = assembleArray(o.partial);
  auto resume = resumeCommandFor(deps.ticker, o.jobID);
  if (deps.jsonMode) {
    std::map<std::string, Value> obj{
        {"command", "query"},
        {"error", o.aborted ? "aborted" : "query_failed"},
        {"evidences", Value::Raw(list)},
        {"instruction", "服务端在查询过程中报错（fail-loud）。已附已采集的部分证据。"},
        {"message", message},
        {"partial", static_cast<int64_t>(o.partial.size())},
        {"recoverable", o.aborted},
        {"resume_command", resume ? Value(*resume) : Value::Null()},
    };
    if (!o.jobID.empty()) obj["job_id"] = o.jobID;
    writeJSON(*deps.out, Value::Object(std::move(obj)));
    return 1;
  }
  deps.err->Write("[velmar] query 失败：" + message + "\n");
  if (!o.partial.empty()) {
    deps.err->Write("[velmar] 已采集 " + std::to_string(o.partial.size()) + " 条部分证据：\n");
    renderEvidencesHuman(*deps.out, list);
  }
  if (!o.jobID.empty()) {
    deps.err->Write("[velmar] job_id: " + o.jobID + (resume ? "（重取：" + *resume + "）" : "") +
                    "\n");
  }
  return 1;
}

int recoverOrPartial(const StreamOutcome& o, const QueryDeps& deps) {
  std::string body;
  auto job = tryRecoverJob(*deps.client, deps.ticker, o.jobID, &body);
  if (job && job->Status == "completed") {
    renderResultTo(*deps.out, deps.jsonMode, o.jobID, job->Evidences, job->Stats);
    return 0;
  }
  bool jobHasEvidence = job && countArray(job->Evidences) > 0;
  std::string assembled = jobHasEvidence ? std::string() : assembleArray(o.partial);
  std::string_view list = jobHasEvidence ? job->Evidences : std::string_view(assembled);
  if (job && (job->Status == "aborted" || job->Status == "error")) {
    return emitTerminalJob(*deps.out, *deps.err, deps.jsonMode, "query", job->Status, o.jobID,
                           job->Message, list);
  }
  return emitPartialResult(o.jobID, list, deps);
}

}  // namespace

int resolveQueryOutcome(const StreamOutcome& o, const platform::Result<void>& res,
                        const QueryDeps& deps) {
  if (o.gotResult) {
    renderResultTo(*deps.out, deps.jsonMode, o.jobID, o.evidences, o.stats);
    return 0;
  }
  if (!o.streamErr.empty()) return emitQueryStreamError(o, deps);
  if (!res) {
    if (const auto* se = res.error().As<client::StatusError>()) {
      return emitAgentError(*deps.out, *deps.err, deps.jsonMode, 1,
                            ClassifyQuery("query", se->Status, client::SanitizeDetail(se->Detail)));
    }
  }
  if (!o.jobID.empty()) return recoverOrPartial(o, deps);
  if (res) {
    return emitAgentError(
        *deps.out, *deps.err, deps.jsonMode, 1,
        {"query", "query_failed", false, std::nullopt,
         "服务端流已结束但未返回结果（无 result/error/job_id 事件）——请重试或联系运维。"});
  }
  std::string detail = client::SanitizeDetail(res.error().Message());
  if (o.sawEvent) {
    return emitAgentError(*deps.out, *deps.err, deps.jsonMode, 1,
                          {"query", "query_failed", false, std::nullopt,
                           "服务端流在返回可用结果前以异常事件终止：" + detail +
                               " 原样重跑大概率复现；请检查查询或联系运维。"});
  }
  return emitAgentError(*deps.out, *deps.err, deps.jsonMode, 2, ClassifyQuery("query", 0, detail));
}

}  // namespace velmar::cmd
