// The result command: fetches one job by id and prints its result, or the
// envelope for a job that is running, ended without a result, or unknown.
#include "cmd/result.h"

#include "cmd/sanitize.h"
#include "cmd/classify.h"
#include "cmd/commands.h"
#include "cmd/envelope.h"
#include "cmd/job.h"
#include "cmd/render.h"
#include "cmd/setup.h"
#include "platform/quote.h"
#include "platform/strings.h"

namespace velmar::cmd {

int runResult(platform::Writer& out, platform::Writer& err, bool jsonMode, client::Client& c,
              const std::string& ticker, const std::string& jobID) {
  if (!validTicker(ticker)) return badTickerErr(out, err, jsonMode, "result");
  auto got = fetchJob(c, ticker, jobID);
  if (!got) {
    if (const auto* se = got.error().As<client::StatusError>()) {
      if (se->Status == 404) {
        return emitAgentError(out, err, jsonMode, 1,
                              {"result", "not_found", false, std::nullopt,
                               "无此 query job（" + SanitizeDetail(jobID) +
                                   "）：job_id 不存在或已过期被清扫。确需结果请重跑原查询。"});
      }
      return emitAgentError(
          out, err, jsonMode, 1,
          ClassifyQuery("result", se->Status, SanitizeDetail(se->Detail)));
    }
    return emitAgentError(
        out, err, jsonMode, 2,
        ClassifyQuery("result", 0, SanitizeDetail(got.error().Message())));
  }

  // A record that decodes only in part still shows what it has.
  const JobRecord& job = got->Record;
  if (job.Status == "completed") {
    renderResultTo(out, jsonMode, job.JobID, job.Evidences, job.Stats);
    return 0;
  }
  if (job.Status == "running") {
    return emitAgentError(
        out, err, jsonMode, 1,
        {"result", "result_not_ready", true, resumeCommandFor(ticker, jobID),
         "结果尚未就绪（job 仍在运行）。勿重跑原查询；稍后用同一 result 命令再取。"});
  }
  if (job.Status == "aborted" || job.Status == "error") {
    return emitTerminalJob(out, err, jsonMode, "result", job.Status, jobID, job.Message,
                           job.Evidences);
  }
  return emitAgentError(out, err, jsonMode, 1,
                        {"result", "result_unavailable", false, std::nullopt,
                         "job 状态未知（" + SanitizeDetail(platform::Quote(job.Status)) +
                             "）：无可用完整结果。"});
}

int resultCommand(platform::Writer& out, platform::Writer& err, bool jsonMode,
                  const std::string& ticker, const std::string& jobID, const std::string& server,
                  const platform::Environment& env) {
  std::string trimmed = platform::TrimSpace(ticker);
  if (!validTicker(trimmed)) return badTickerErr(out, err, jsonMode, "result");
  auto client = newQueryClient("result", out, err, jsonMode, std::chrono::seconds(30), server, env);
  if (!client) return 1;
  return runResult(out, err, jsonMode, *client, trimmed, jobID);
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
    return resultCommand(out, err, jsonFlag(inv), inv.Flags.String("ticker"), inv.Args[0],
                         serverFlag(inv), *g.env);
  };
  return c;
}

}  // namespace velmar::cmd
