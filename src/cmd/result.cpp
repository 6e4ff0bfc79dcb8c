// The result command: fetches one job by id and returns its result, or the
// failure for a job that is running, ended without a result, or unknown;
// with --wait it follows a running job until it ends.
#include "cmd/result.h"

#include "cmd/classify.h"
#include "cmd/commands.h"
#include "cmd/printer.h"
#include "cmd/query_stream.h"
#include "cmd/render.h"
#include "cmd/sanitize.h"
#include "cmd/status_line.h"
#include "platform/quote.h"
#include "platform/strings.h"

namespace velmar::cmd {

namespace {

// What the live status line shows of a poll: the job's status, or the
// failure that is about to be retried, and the evidence so far.
StatusFields waitStatusFields(const WaitProgress& p) {
  std::string phase = p.Failure.empty() ? "等待 job 结束：" + SanitizeDetail(p.Status)
                                        : p.Failure + "，第 " + std::to_string(p.Retry) + "/" +
                                              std::to_string(kPollRetries) + " 次重试";
  return {std::move(phase), static_cast<size_t>(p.Evidence)};
}

}  // namespace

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

Outcome runResultWait(client::Client& c, const std::string& ticker, const std::string& jobID,
                      const ResultWait& w) {
  if (!validTicker(ticker)) return badTickerErr("result");
  JobWaitDeps deps;
  deps.Clock = w.Clock;
  deps.Limit = w.Limit;
  deps.OnProgress = w.OnProgress;
  if (w.Stop != nullptr) deps.Stopped = [stop = w.Stop] { return stop->Canceled(); };
  deps.Poll = [&]() -> JobPoll {
    std::string retryAfter;
    auto got = fetchJob(c, ticker, jobID, {w.Stop, &retryAfter});
    return {std::move(got), parseRetryAfter(retryAfter, std::chrono::system_clock::now())};
  };
  JobWait waited = waitForJob(deps);
  if (waited.End != WaitEnd::Stopped) {
    return resultOutcome(ticker, jobID, std::move(waited).lastPoll());
  }
  auto kept = waited.Seen ? std::make_shared<const FetchedJob>(std::move(*waited.Seen)) : nullptr;
  const std::string_view evidences = kept ? kept->Record.Evidences : std::string_view();
  Outcome out =
      PartialResult{ErrorCategory::Interrupted,
                    jobID,
                    evidences,
                    "等待被中断（收到中断信号），该 job 可能仍在服务端运行。勿重跑原查询；"
                    "稍后用 resume_command 取该 job，加 --wait 则等到它结束。",
                    "等待被中断，该 job 可能仍在服务端运行；已取得 ",
                    resumeCommandFor(ticker, jobID),
                    0,
                    "result"};
  out.Keep = std::move(kept);
  return out;
}

Outcome resultCommand(const ResultSettings& s, const std::string& server,
                      const platform::Environment& env) {
  std::string ticker = platform::TrimSpace(s.Ticker);
  if (!validTicker(ticker)) return badTickerErr("result");
  if (s.WaitTimeoutGiven && !s.Wait) {
    return badRequest("result",
                      "--wait-timeout 只在 --wait 时有效：加上 --wait，或去掉 --wait-timeout。");
  }
  if (auto bad = badJobID(s.JobID)) return *bad;
  if (auto bad = checkSeconds("result", "--dial-timeout", s.DialSec, false,
                              "--dial-timeout 必须为正整数秒。")) {
    return *bad;
  }
  if (auto bad = checkSeconds("result", "--wait-timeout", s.WaitTimeoutSec, true,
                              "--wait-timeout 必须为非负整数秒（0 表示不限）。")) {
    return *bad;
  }
  auto setup = newQueryClient("result", secondsToMs(s.DialSec), server, env, s.Debug);
  if (setup.Failure) return *setup.Failure;
  if (!s.Wait) return runResult(*setup.Client, ticker, s.JobID);

  ResultWait w;
  w.Limit = secondsToMs(s.WaitTimeoutSec);
  if (s.OnStatus) {
    w.OnProgress = s.OnStatus;
  } else if (s.Err != nullptr) {
    w.OnProgress = [err = s.Err](const WaitProgress& p) { err->Write(waitProgressLine(p)); };
  }
  w.Clock = s.Clock;
  w.Stop = s.Stop;
  if (s.Signals != nullptr) {
    w.Stop = &s.Signals->Stop();
    s.Signals->Arm();
  }
  Outcome out = runResultWait(*setup.Client, ticker, s.JobID, w);
  // The signals stay the wait's until the output is written: the caller
  // disarms them after printing.
  const int signo = s.Signals != nullptr ? s.Signals->Received() : 0;
  if (signo != 0 && out.Category() == ErrorCategory::Interrupted) {
    out.Signal = signo;
    if (s.Err != nullptr) s.Err->Write("[velmar] 收到 " + signalName(signo) + "，已停止等待 job\n");
  }
  return out;
}

std::unique_ptr<platform::cli::Command> newResultCommand(const Globals& g) {
  using platform::cli::FlagType;
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "result <job_id>";
  c->Short = "按 job_id 取一次 query 的完整结果（断流恢复的另一半）";
  c->Long =
      "GET /tickers/:ticker/query/jobs/:jobId：completed→输出完整结果；running→未就绪（稍后再取）；"
      "aborted/error→附部分证据。";
  c->ExactArgs = 1;
  c->Example =
      "velmar result --ticker AAPL 0123456789abcdef0123456789abcdef\n"
      "velmar result --ticker AAPL 0123456789abcdef0123456789abcdef --wait --wait-timeout 300\n"
      "id=$(velmar query --detach --ticker AAPL \"毛利率变化原因？\") && "
      "velmar result --ticker AAPL \"$id\" --wait";
  c->LocalFlags = {
      {"ticker", FlagType::String, "", "股票代码（必填，job 归属校验）"},
      {"wait", FlagType::Bool, "false", "job 仍在运行时轮询等到它结束，再输出结果"},
      {"wait-timeout", FlagType::Int, std::to_string(kDefaultResultWaitSeconds),
       "--wait 最多等待的秒数；0 表示不限"},
      {"dial-timeout", FlagType::Int, std::to_string(kDefaultDialSeconds),
       "每次请求的超时（秒）：连接、发送、响应头与读完响应体合计"},
  };
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    ResultSettings s;
    s.Ticker = inv.Flags.String("ticker");
    s.JobID = inv.Args[0];
    s.DialSec = inv.Flags.Int("dial-timeout");
    s.Wait = inv.Flags.Bool("wait");
    s.WaitTimeoutSec = inv.Flags.Int("wait-timeout");
    s.WaitTimeoutGiven = inv.Flags.Changed("wait-timeout");
    s.Err = &err;
    s.Signals = g.Signals;
    // On a terminal a waiting result shows its polls on the live status
    // line, which is gone before the outcome is printed.
    std::unique_ptr<StatusLine> line = s.Wait ? newStatusLine(g, err) : nullptr;
    if (line) {
      s.Err = line.get();
      s.OnStatus = [&line](const WaitProgress& p) { line->Update(waitStatusFields(p)); };
    }
    s.Debug = debugTrace(inv, g, *s.Err);
    Outcome o = resultCommand(s, serverFlag(inv), *g.Env);
    if (line) line->Close();
    const int code = printOutcome(o, out, err, jsonFlag(inv));
    if (s.Wait && g.Signals) (void)g.Signals->Disarm();
    return code;
  };
  return c;
}

}  // namespace velmar::cmd
