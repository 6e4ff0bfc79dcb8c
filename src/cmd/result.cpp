// The result command: fetches one job by id and returns its result, or the
// failure for a job that is running, ended without a result, or unknown.
#include "cmd/result.h"

#include "cmd/classify.h"
#include "cmd/commands.h"
#include "cmd/printer.h"
#include "cmd/sanitize.h"
#include "cmd/setup.h"
#include "platform/quote.h"
#include "platform/strings.h"

namespace velmar::cmd {

Outcome resultOutcome(const std::string& ticker, const std::string& jobID,
                      platform::Result<FetchedJob> got) {
  if (!got) {
    const auto* se = got.error().As<client::StatusError>();
    if (se != nullptr && se->Status == 404) {
      return failure("result", ErrorCategory::NotFound,
                     "无此 query job（" + SanitizeDetail(jobID) +
                         "）：job_id 不存在或已过期被清扫。确需结果请重跑原查询。");
    }
    return classifyRequest("result", got.error());
  }
  // A record that decodes only in part still shows what it has.
  auto kept = std::make_shared<const FetchedJob>(std::move(*got));
  const JobRecord& job = kept->Record;
  Outcome out = [&]() -> Outcome {
    if (!job.JobID.empty() && job.JobID != jobID) return otherJobsRecord("result", job.JobID);
    const JobStatus status = ParseJobStatus(job.Status);
    if (status == JobStatus::Completed) return ResultDocument{job.JobID, job.Evidences, job.Stats};
    if (status == JobStatus::Running) {
      return failure("result", ErrorCategory::ResultNotReady,
                     "结果尚未就绪（job 仍在运行）。勿重跑原查询；稍后用同一 result 命令再取。",
                     resumeCommandFor(ticker, jobID));
    }
    if (EndedWithoutResult(status)) {
      return TerminalJob{"result", job.Status, jobID, job.Message, job.Evidences};
    }
    return failure(
        "result", ErrorCategory::ResultUnavailable,
        "job 状态未知（" + SanitizeDetail(platform::Quote(job.Status)) + "）：无可用完整结果。");
  }();
  out.Keep = std::move(kept);
  return out;
}

namespace {

std::optional<AgentError> badJobID(const std::string& jobID) {
  if (usableJobID(jobID)) return std::nullopt;
  return badRequest("result", "job_id 不合法（不能为空、\".\" 或 \"..\"）：" +
                                  SanitizeDetail(platform::Quote(jobID)) +
                                  "。用 query 输出的 resume_command 中的 job_id。");
}

}  // namespace

Outcome runResult(client::Client& c, const std::string& ticker, const std::string& jobID) {
  if (!validTicker(ticker)) return badTickerErr("result");
  if (auto bad = badJobID(jobID)) return *bad;
  return resultOutcome(ticker, jobID, fetchJob(c, ticker, jobID));
}

Outcome resultCommand(const std::string& ticker, const std::string& jobID,
                      const std::string& server, const platform::Environment& env) {
  std::string trimmed = platform::TrimSpace(ticker);
  if (!validTicker(trimmed)) return badTickerErr("result");
  if (auto bad = badJobID(jobID)) return *bad;
  auto setup = newQueryClient("result", secondsToMs(kDefaultDialSeconds), server, env);
  if (setup.Failure) return *setup.Failure;
  return runResult(*setup.Client, trimmed, jobID);
}

std::unique_ptr<platform::cli::Command> newResultCommand(const Globals& g) {
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "result <job_id>";
  c->Short = "按 job_id 取一次 query 的完整结果（断流恢复的另一半）";
  c->Long =
      "GET /tickers/:ticker/query/jobs/:jobId：completed→输出完整结果；running→未就绪（稍后再取）；"
      "aborted/error→附部分证据。";
  c->ExactArgs = 1;
  c->LocalFlags = {
      {"ticker", platform::cli::FlagType::String, "", "股票代码（必填，job 归属校验）"}};
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    return printOutcome(
        resultCommand(inv.Flags.String("ticker"), inv.Args[0], serverFlag(inv), *g.Env), out, err,
        jsonFlag(inv));
  };
  return c;
}

}  // namespace velmar::cmd
