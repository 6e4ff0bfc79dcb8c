// The query command's flags, local checks and request body.
#include <algorithm>

#include "cmd/classify.h"
#include "cmd/commands.h"
#include "cmd/job.h"
#include "cmd/printer.h"
#include "cmd/query.h"
#include "cmd/query_outcome.h"
#include "cmd/query_stream.h"
#include "cmd/setup.h"
#include "platform/clock.h"
#include "platform/strings.h"

namespace velmar::cmd {

using platform::Error;
using platform::json::Value;

namespace {

// How long the check of the job may take once a signal has come.
constexpr std::chrono::milliseconds kCheckAfterSignal{2000};

// The failure for the first of the two time limits out of range.
std::optional<AgentError> checkTimeouts(const QueryDeps& deps) {
  // One text serves both flags, so it names both whichever value is out of range.
  const std::string tooSmall = "--dial-timeout / --idle-timeout 必须为正整数秒。";
  if (auto bad = checkSeconds("query", "--dial-timeout", deps.DialSec, false, tooSmall)) return bad;
  return checkSeconds("query", "--idle-timeout", deps.IdleSec, false, tooSmall);
}

// "2026-01-01..2026-06-30" gives the two dates, while "a..b..c" splits into three parts and is
// refused. The parts are not checked to be dates or to be in order; any non-empty text passes.
std::optional<std::pair<std::string, std::string>> parseRange(const std::string& rangeStr) {
  auto parts = platform::Split(rangeStr, "..");
  if (parts.size() != 2) return std::nullopt;
  // Trimming comes before the test for emptiness, so " ..b" is refused just like "..b".
  std::string start = platform::TrimSpace(parts[0]);
  std::string end = platform::TrimSpace(parts[1]);
  if (start.empty() || end.empty()) return std::nullopt;
  return std::make_pair(start, end);
}

// Why the stream ended and what follows from it, for the debug trace.
void traceStreamEnd(DebugTrace debug, const StreamOutcome& o, const platform::Result<void>& res,
                    bool fetch) {
  // Leaves before any text is built, so a run without the debug trace pays nothing for it.
  if (!debug.On()) return;
  std::string line = "stream ended: ";
  line += res ? "closed by the service" : res.error().Message();
  line += o.GotResult ? ", result received" : ", no result";
  if (!o.StreamErr.empty()) line += ", error event";
  if (o.GotResult) {
    line += "; no recovery needed";
  } else if (fetch) {
    line += "; fetching job " + o.JobID + " to recover";
  } else if (o.JobID.empty()) {
    line += "; no job id, nothing to recover";
  } else {
    // A job id is known, but needsJobFetch decided against fetching it.
    line += "; not recovering job " + o.JobID;
  }
  debug.Line(line);
}

}  // namespace

// Optional settings are left out of the body when unset rather than sent as empty strings or
// false. With only a question, the body is {"question": ...}. An error carries text meant for the
// user, to which runQuery adds its advice to correct the arguments.
platform::Result<Value> buildQueryBody(const std::string& question, const std::string& asof,
                                       const std::string& rangeStr, bool strict) {
  std::map<std::string, Value> body{{"question", question}};
  if (!asof.empty()) {
    // asOf and range both limit the time window, so giving both is refused instead of letting one
    // win silently.
    if (!rangeStr.empty()) return Error("--asof 与 --range 二选一，不能同时提供（歧义组合）。");
    body["asOf"] = asof;
  }
  if (!rangeStr.empty()) {
    auto r = parseRange(rangeStr);
    if (!r) return Error("--range 形状应为 start..end（如 2026-01-01..2026-06-30）。");
    body["range"] = Value::Object({{"start", r->first}, {"end", r->second}});
  }
  if (strict) body["strict"] = true;
  return Value::Object(std::move(body));
}

// Everything that can be refused locally is refused before streamQuery opens the connection. After
// the stream come the detach exit, at most one fetch of the job, and the choice of the final
// outcome.
Outcome runQuery(const QueryDeps& deps) {
  if (!validTicker(deps.Ticker)) return badTickerErr("query");
  // queryCommand makes the same two checks before it sets up a client; here they also cover a
  // caller that enters with a client of its own.
  if (auto bad = checkTimeouts(deps)) return *bad;
  auto body = buildQueryBody(deps.Question, deps.Asof, deps.Range, deps.Strict);
  if (!body) return badRequest("query", body.error().Message() + " 修正参数后重试。");
  auto [o, res] = streamQuery(*body, deps);
  // When detaching, the event handler ends the stream by returning an error, so res is a failure
  // here even though all went well. This test must therefore come before res is judged. An
  // interrupt, an error event or a missing job id takes the normal path below.
  if (deps.Detach && !o.JobID.empty() && o.InterruptedBy == 0 && o.StreamErr.empty()) {
    return Detached{o.JobID, resumeCommandFor(deps.Ticker, o.JobID)};
  }
  std::optional<FetchedJob> job;
  // Decided once, so that the trace line and the action taken cannot disagree.
  const bool fetch = needsJobFetch(o, res);
  traceStreamEnd(deps.Debug, o, res, fetch);
  if (fetch) {
    if (deps.OnStatus) deps.OnStatus({"取回任务结果", o.Partial.Count()});
    client::GetOptions bounds;
    // Ties the fetch to the skip cancellation, so that a signal can end the wait for the job.
    // Without signal handling the fetch has no such way out.
    if (deps.Signals) bounds.Ctx = &deps.Signals->Skip();
    if (o.InterruptedBy != 0) {
      // The user wants out: whether the job finished meanwhile is worth a
      // short look only, and another signal skips even that.
      bounds.Total = kCheckAfterSignal;
      deps.Err->Write("[velmar] 正在向服务端确认该 job 是否已结束（最多约 " +
                      std::to_string(kCheckAfterSignal.count() / 1000) +
                      " 秒）；再按一次 Ctrl-C 跳过，直接输出已收到的证据\n");
    }
    job = tryRecoverJob(*deps.Client, deps.Ticker, o.JobID, bounds);
    deps.Debug.Line(job ? "recovery: job " + o.JobID + " is " + job->Record.Status
                        : std::string("recovery: the job could not be fetched or decoded"));
    // The stream had broken by itself, but a signal may have come during the fetch. Recording it
    // now makes the resolution treat the query as interrupted. An earlier signal is kept, as it
    // decides the exit code.
    if (deps.Signals && o.InterruptedBy == 0) {
      o.InterruptedBy = deps.Signals->Received();
      if (o.InterruptedBy != 0) {
        deps.Err->Write("[velmar] 收到 " + signalName(o.InterruptedBy) + "，已停止确认 job 状态\n");
      }
    }
  }
  // Read after the fetch, so a caller that gave up during it is noticed too.
  const bool stopped = deps.StoppedWaiting != nullptr && deps.StoppedWaiting->load();
  // o and job are moved away here and must not be read afterwards.
  return resolveQueryOutcome(std::move(o), res, std::move(job), {deps.Ticker, stopped});
}

// deps is a copy, so trimming the ticker here leaves the caller's value alone while every later
// step sees the trimmed one.
Outcome queryCommand(QueryDeps deps, const std::string& server, const platform::Environment& env) {
  deps.Ticker = platform::TrimSpace(deps.Ticker);
  if (!validTicker(deps.Ticker)) return badTickerErr("query");
  if (auto bad = checkTimeouts(deps)) return *bad;
  // The dial limit is fixed when the client is created, converted from seconds: 30 becomes 30000
  // ms. The idle limit stays in deps for the stream's watchdog.
  auto setup = newQueryClient("query", secondsToMs(deps.DialSec), server, env, deps.Debug);
  if (setup.Failure) return *setup.Failure;
  // A borrowed pointer: setup keeps ownership and outlives the runQuery call below.
  deps.Client = setup.Client.get();
  return runQuery(deps);
}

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
  // Run reads inv.Args[0] without a check of its own and relies on this.
  c->ExactArgs = 1;
  c->LocalFlags = {
      {"ticker", FlagType::String, "", "股票代码（必填）"},
      {"asof", FlagType::String, "",
       "时间窗上界 YYYY-MM-DD（与 --range 互斥）；只按 observed_at.upper ≤ T 收窗，unknown 不进窗"},
      {"range", FlagType::String, "",
       "时间窗区间 start..end（与 --asof 互斥），如 2026-01-01..2026-06-30"},
      {"strict", FlagType::Bool, "false", "严格模式：只召回 L1（外部见证）证据，回测零泄露子集"},
      {"dial-timeout", FlagType::Int, std::to_string(kDefaultDialSeconds),
       "拨号阶段超时（秒）：TCP+TLS+响应头等待上界，死网络快速失败（照 braxlund 默认 30）"},
      {"idle-timeout", FlagType::Int, std::to_string(kDefaultIdleSeconds),
       "流静默超时（秒）：无字节/无 15s 心跳的容忍上界（照 braxlund 默认 60=4 个心跳窗）"},
      {"detach", FlagType::Bool, "false",
       "拿到 job_id 即断开并退出 0，job 在服务端继续运行；stdout 只有 job_id，之后用 result --wait "
       "取结果"},
  };
  c->Example =
      "velmar query --ticker AAPL \"最近两个季度毛利率变化的主要原因？\"\n"
      "velmar --json query --ticker AAPL \"...\" | jq '.evidences[] | {title, quote}'\n"
      "id=$(velmar query --detach --ticker AAPL \"毛利率变化原因？\") && "
      "velmar result --ticker AAPL \"$id\" --wait";
  // g is captured by value because the command outlives this call; the objects its pointers refer
  // to must still exist when Run is called.
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    QueryDeps deps;
    deps.Err = &err;
    deps.Ticker = inv.Flags.String("ticker");
    deps.Question = inv.Args[0];
    deps.Asof = inv.Flags.String("asof");
    deps.Range = inv.Flags.String("range");
    deps.Strict = inv.Flags.Bool("strict");
    deps.DialSec = inv.Flags.Int("dial-timeout");
    deps.IdleSec = inv.Flags.Int("idle-timeout");
    deps.Detach = inv.Flags.Bool("detach");
    // Without signal handling Stop stays unset, and streamQuery falls back to a cancellation of
    // its own.
    if (g.Signals) {
      deps.Signals = g.Signals;
      deps.Stop = &g.Signals->Stop();
    }
    // On a terminal the progress goes out above a live status line, which is
    // gone before the outcome is printed.
    std::unique_ptr<StatusLine> line = newStatusLine(g, err);
    if (line) {
      deps.Err = line.get();
      // Captures line by reference, so line must stay in place until queryCommand has returned.
      deps.OnStatus = [&line](const StatusFields& f) { line->Update(f); };
    }
    // Comes after deps.Err may have been switched to the status line, so that debug lines go
    // through it as well instead of writing across it.
    deps.Debug = debugTrace(inv, g, *deps.Err);
    Outcome o = queryCommand(std::move(deps), serverFlag(inv), *g.Env);
    if (line) line->Close();
    const int code = printOutcome(o, out, err, jsonFlag(inv));
    // Only now that the output is written do the signals get their default back.
    if (g.Signals) (void)g.Signals->Disarm();
    return code;
  };
  return c;
}

}  // namespace velmar::cmd
