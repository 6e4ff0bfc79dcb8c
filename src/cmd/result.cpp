// The result command: its help, --last, and the terminal and signals around
// one fetch or wait; its flags and their checks come from the result's
// parameter table.
#include "jobs/result.h"

#include <variant>

#include "cmd/commands.h"
#include "jobs/follow.h"
#include "jobs/journal.h"
#include "jobs/journal_call.h"
#include "operations/result.h"
#include "outcome/failures.h"
#include "outcome/printer.h"
#include "outcome/sanitize.h"
#include "platform/strings.h"
#include "terminal/status_line.h"

namespace velmar::cmd {

namespace {

// What the live status line shows of a poll: the job's status, or the
// failure that is about to be retried, and the evidence so far.
class WaitStatus : public jobs::ProgressSink {
 public:
  explicit WaitStatus(terminal::StatusLine& line) : line_(line) {}

  void Report(const jobs::Progress& p) override {
    if (p.What != jobs::Progress::Kind::Waiting) return;
    std::string phase;
    if (p.Failure.empty()) {
      phase = "等待 job 结束：" + outcome::SanitizeDetail(p.Status);
    } else if (p.Retry == 0) {
      phase = std::string(p.Failure);
    } else {
      phase = std::string(p.Failure) + "，第 " + std::to_string(p.Retry) + "/" +
              std::to_string(jobs::kPollRetries) + " 次重试";
    }
    line_.Update({std::move(phase), p.Evidences});
  }

 private:
  terminal::StatusLine& line_;
};

// The job that --last stands for: the newest of the journal (of ticker, when
// given), or the failure that says there is none.
std::variant<jobs::JournalEntry, outcome::Outcome> lastJob(const std::string& ticker,
                                                           const platform::Environment& env) {
  const std::string path = jobs::JournalPath(env);
  auto jobs = path.empty() ? platform::Result<std::optional<std::vector<jobs::JournalEntry>>>(
                                 std::optional<std::vector<jobs::JournalEntry>>())
                           : jobs::ReadJournal(path);
  if (jobs && *jobs) {
    for (const auto& e : **jobs) {
      if (ticker.empty() || e.Ticker == ticker) return e;
    }
  }
  std::string why = ticker.empty() ? "本地任务记录中没有任何 job"
                                   : "本地任务记录中没有 ticker " + ticker + " 的 job";
  if (!jobs) why += "（" + jobs.error().Message() + "）";
  return outcome::BadRequest(
      "result",
      outcome::SanitizeDetail(why) +
          "：先用 velmar query 发起查询，或用 velmar result --ticker <T> <job_id> 指明 job。");
}

}  // namespace

std::unique_ptr<platform::cli::Command> newResultCommand(const Globals& g) {
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "result <job_id>";
  c->Short = "按 job_id 取一次 query 的完整结果（断流恢复的另一半）";
  c->Long =
      "GET /tickers/:ticker/query/jobs/:jobId：completed→输出完整结果；running→未就绪（稍后再取）；"
      "aborted/error→附部分证据。";
  c->ExactArgs = 1;
  c->InsteadOfArgs = "last";
  c->Example =
      "velmar result --ticker AAPL 0123456789abcdef0123456789abcdef --wait --wait-timeout 300\n"
      "id=$(velmar query --detach --ticker AAPL \"毛利率变化原因？\") && "
      "velmar result --ticker AAPL \"$id\" --wait\n"
      "velmar result --last --wait";
  c->LocalFlags = operations::CommandLineFlags(operations::ResultParams());
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    operations::Values given = operations::CommandLineValues(operations::ResultParams(), inv);
    if (given.Bool("last")) {
      auto job = lastJob(platform::TrimSpace(given.String("ticker")), *g.Env);
      if (auto* failed = std::get_if<outcome::Outcome>(&job)) {
        return outcome::PrintOutcome(*failed, out, err, jsonFlag(inv));
      }
      const auto& e = std::get<jobs::JournalEntry>(job);
      given.Set("ticker", e.Ticker);
      given.Set("job_id", e.JobID);
    }
    auto checked = operations::CheckResult(given);
    const bool wait = given.Bool("wait");
    jobs::ResultSettings s;
    if (auto* in = std::get_if<jobs::ResultInput>(&checked)) s.Input = std::move(*in);
    s.Err = &err;
    s.Signals = g.Signals;
    // On a terminal a waiting result shows its polls on the live status
    // line, which is gone before the outcome is printed.
    std::unique_ptr<terminal::StatusLine> line = wait ? newStatusLine(g, err) : nullptr;
    std::optional<WaitStatus> status;
    if (line) {
      s.Err = line.get();
      s.Progress = &status.emplace(*line);
    }
    s.Debug = debugTrace(inv, g, *s.Err);
    auto* bad = std::get_if<outcome::AgentError>(&checked);
    outcome::Outcome o =
        bad != nullptr ? outcome::Outcome(*bad) : jobs::ResultCommand(s, serverFlag(inv), *g.Env);
    jobs::CallJournal(*g.Env, s.Debug, {.Ticker = platform::TrimSpace(given.String("ticker"))})
        .End(o);
    if (line) line->Close();
    const int code = outcome::PrintOutcome(o, out, err, jsonFlag(inv));
    if (wait && g.Signals) (void)g.Signals->Disarm();
    return code;
  };
  return c;
}

}  // namespace velmar::cmd
