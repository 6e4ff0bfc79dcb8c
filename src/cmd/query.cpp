// The query command: its flags, help and the wiring of the terminal around
// one query.
#include "query/query.h"

#include <optional>

#include "cmd/commands.h"
#include "jobs/journal.h"
#include "jobs/journal_progress.h"
#include "outcome/printer.h"
#include "platform/strings.h"
#include "service/endpoint.h"

namespace velmar::cmd {

namespace {

// A query's progress drawn on the live status line: the latest phase (the
// job's acceptance until the first one, the fetch of its result after the
// stream) and the count of kept evidence.
class StatusProgress : public jobs::ProgressSink {
 public:
  explicit StatusProgress(terminal::StatusLine& line) : line_(line) {}

  void Report(const jobs::Progress& p) override {
    terminal::StatusFields f = shown_;
    switch (p.What) {
      case jobs::Progress::Kind::Accepted:
        if (f.Phase.empty() && f.Phases == 0) f.Phase = "已受理";
        break;
      case jobs::Progress::Kind::Phase:
        // A stream's phase is new when its bytes as received differ, even
        // when the cleaned texts read the same; a follow's steps carry none
        // and go by their text.
        if (!p.Received.empty()) {
          if (p.Received != received_) {
            received_ = p.Received;
            f.Phase = p.Phase;
            ++f.Phases;
          }
        } else if (!p.Phase.empty()) {
          f.Phase = p.Phase;
        }
        break;
      case jobs::Progress::Kind::Evidence:
        f.Evidences = p.Evidences;
        break;
      case jobs::Progress::Kind::Recovering:
        f.Phase = "取回任务结果";
        f.Evidences = p.Evidences;
        break;
    }
    if (f == shown_) return;
    shown_ = std::move(f);
    line_.Update(shown_);
  }

 private:
  terminal::StatusLine& line_;
  terminal::StatusFields shown_;  // what the line was last told
  std::string received_;          // the stream's latest phase as received
};

}  // namespace

std::unique_ptr<platform::cli::Command> newQueryCommand(const Globals& g) {
  using platform::cli::FlagType;
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "query <question>";
  c->Short = "在某 ticker 的语料库中做 agentic 检索，流式返回证据清单";
  c->Long =
      "对某 ticker 的语料库发起 agentic 语料检索（弱检索+强推理），SSE 流式消费。\n"
      "stdout=结果（--json 原始 JSON / 默认 human 可读）；stderr=进度诊断；退出码 0 成功 / 1 "
      "语义错 / 2 网络层。\n"
      "只设 dial+idle 两层网络超时，故意无总超时（agent 天然 "
      "60-180s）；断流时自动尝试恢复，失败则拼已收证据兜底。";
  c->ExactArgs = 1;
  c->LocalFlags = {
      {"ticker", FlagType::String, "", "股票代码（必填）"},
      {"asof", FlagType::String, "",
       "时间窗上界 YYYY-MM-DD（与 --range 互斥）；只按 observed_at.upper ≤ T 收窗，unknown 不进窗"},
      {"range", FlagType::String, "",
       "时间窗区间 start..end（与 --asof 互斥），如 2026-01-01..2026-06-30"},
      {"strict", FlagType::Bool, "false", "严格模式：只召回 L1（外部见证）证据，回测零泄露子集"},
      {"dial-timeout", FlagType::Int, std::to_string(service::kDefaultDialSeconds),
       "拨号阶段超时（秒）：TCP+TLS+响应头等待上界，死网络快速失败（照 braxlund 默认 30）"},
      {"idle-timeout", FlagType::Int, std::to_string(service::kDefaultIdleSeconds),
       "流静默超时（秒）：无字节/无 15s 心跳的容忍上界（照 braxlund 默认 60=4 个心跳窗）"},
      {"detach", FlagType::Bool, "false",
       "拿到 job_id 即断开并退出 0，job 在服务端继续运行；stdout 只有 job_id，之后用 result --wait "
       "取结果"},
      {"follow", FlagType::Bool, "false",
       "断流后若 job 仍在运行，则像 result --wait 一样跟随它直到结束（受 --wait-timeout 限制）；"
       "默认只取一次"},
      {"wait-timeout", FlagType::Int, std::to_string(service::kDefaultResultWaitSeconds),
       "--follow 时跟随 job 的最长秒数，0 表示不限；只在 --follow 时有效"},
  };
  c->Example =
      "velmar query --ticker AAPL \"最近两个季度毛利率变化的主要原因？\"\n"
      "velmar --json query --ticker AAPL \"...\" | jq '.evidences[] | {title, quote}'\n"
      "id=$(velmar query --detach --ticker AAPL \"毛利率变化原因？\") && "
      "velmar result --ticker AAPL \"$id\" --wait";
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    query::QueryDeps deps;
    deps.Err = &err;
    deps.Ticker = inv.Flags.String("ticker");
    deps.Question = inv.Args[0];
    deps.Asof = inv.Flags.String("asof");
    deps.Range = inv.Flags.String("range");
    deps.Strict = inv.Flags.Bool("strict");
    deps.DialSec = inv.Flags.Int("dial-timeout");
    deps.IdleSec = inv.Flags.Int("idle-timeout");
    deps.Detach = inv.Flags.Bool("detach");
    deps.Follow = inv.Flags.Bool("follow");
    if (deps.Follow || inv.Flags.Changed("wait-timeout")) {
      deps.FollowSec = inv.Flags.Int("wait-timeout");
    }
    if (g.Signals) {
      deps.Signals = g.Signals;
      deps.Stop = &g.Signals->Stop();
    }
    // On a terminal the progress goes out above a live status line, which is
    // gone before the outcome is printed.
    std::unique_ptr<terminal::StatusLine> line = newStatusLine(g, err);
    std::optional<StatusProgress> status;
    if (line) {
      deps.Err = line.get();
      deps.Progress = &status.emplace(*line);
    }
    deps.Debug = debugTrace(inv, g, *deps.Err);
    const jobs::Journal journal(*g.Env, deps.Debug);
    const std::string ticker = platform::TrimSpace(deps.Ticker);
    jobs::JournalProgress recorder(journal, ticker, deps.Question,
                                   service::Endpoint(serverFlag(inv), *g.Env), deps.Progress);
    deps.Progress = &recorder;
    outcome::Outcome o = query::queryCommand(std::move(deps), serverFlag(inv), *g.Env);
    journal.Ended(ticker, o);
    if (line) line->Close();
    const int code = outcome::printOutcome(o, out, err, jsonFlag(inv));
    // Only now that the output is written do the signals get their default back.
    if (g.Signals) (void)g.Signals->Disarm();
    return code;
  };
  return c;
}

}  // namespace velmar::cmd
