// The query command: its help and the wiring of the terminal around one
// query; its flags and their checks come from the query's parameter table.
#include "operations/query.h"

#include <optional>
#include <variant>

#include "cmd/commands.h"
#include "jobs/follow.h"
#include "jobs/journal_call.h"
#include "outcome/printer.h"
#include "platform/strings.h"

namespace velmar::cmd {

namespace {

// A query's progress drawn on the live status line: the latest phase (the
// job's acceptance until the first one, the fetch of its result after the
// stream, the follow's latest poll) and the count of kept evidence.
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
      case jobs::Progress::Kind::Waiting:
        f.Phase = jobs::WaitPhase(p);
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
  c->LocalFlags = operations::CommandLineFlags(operations::QueryParams());
  c->Example =
      "velmar query --ticker AAPL \"最近两个季度毛利率变化的主要原因？\"\n"
      "velmar --json query --ticker AAPL \"...\" | jq '.evidences[] | {title, quote}'\n"
      "id=$(velmar query --detach --ticker AAPL \"毛利率变化原因？\") && "
      "velmar result --ticker AAPL \"$id\" --wait";
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    const operations::Values given = operations::CommandLineValues(operations::QueryParams(), inv);
    auto checked = operations::CheckQuery(given);
    query::QueryDeps deps;
    deps.Err = &err;
    if (auto* in = std::get_if<query::QueryInput>(&checked)) deps.Input = std::move(*in);
    if (g.Signals) {
      // The call runs on the signals' cancellations: the first signal stops
      // the stream, the second (or the first once the stream is over) the call.
      deps.Signals = g.Signals;
      deps.Stop = &g.Signals->Skip();
      deps.Wait = &g.Signals->Stop();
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
    jobs::CallJournal journal(*g.Env, deps.Debug,
                              {.Ticker = platform::TrimSpace(given.String("ticker")),
                               .Question = given.String("question"),
                               .Server = serverFlag(inv)},
                              deps.Progress);
    deps.Progress = &journal;
    auto* bad = std::get_if<outcome::AgentError>(&checked);
    outcome::Outcome o = bad != nullptr
                             ? outcome::Outcome(*bad)
                             : operations::QueryCommand(std::move(deps), serverFlag(inv), *g.Env);
    journal.End(o);
    if (line) line->Close();
    const int code = outcome::PrintOutcome(o, out, err, jsonFlag(inv));
    // Only now that the output is written do the signals get their default back.
    if (g.Signals) (void)g.Signals->Disarm();
    return code;
  };
  return c;
}

}  // namespace velmar::cmd
