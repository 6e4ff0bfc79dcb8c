// The query's parameter table and the checks of a query's values.
#include "operations/query.h"

#include "outcome/failures.h"
#include "platform/strings.h"
#include "service/setup.h"
#include "service/time_limits.h"

namespace velmar::operations {

namespace {

// Declares what a query accepts and turns a caller's values into a run. CheckQuery reads Values
// made from the table and returns an input or a failure; QueryCommand takes such an input, makes
// the client, checks the time window and runs the query. CheckQuery does not look at the window,
// so an input it returns may still be refused by QueryCommand. Fault texts are templates, filled
// in with the caller's names for the parameters.
constexpr const char* kPastOneDay = "{name} 不能超过 {max} 秒（1 天）；修正后重试。";
// Used for both bounds, so it states the whole range. Its 0 is written out while {max} comes from
// the row: a changed Min needs this text changed too.
constexpr const char* kWaitSecondsFault =
    "{name} 必须为 0 到 {max} 的整数秒（0 表示等到查询结束）；宿主的请求超时通常为 60 秒，取 50 "
    "左右。";

// The order of rows sets the order of the flags and of the tool's arguments. A row with neither
// Flag nor Positional is absent from the command line, one without Arg from the tool, so
// wait-timeout and wait_seconds do not meet in one call.
Table makeQueryParams() {
  using service::kMaxLimitSeconds;
  return {
      {.Flag = "ticker",
       .Arg = "ticker",
       .Pattern = "^[A-Za-z0-9]+$",
       .Required = true,
       .FlagHelp = "股票代码（必填）",
       .ArgHelp = "股票代码（必填），仅含字母数字 [A-Za-z0-9]"},
      {.Arg = "question", .Positional = true, .Required = true, .ArgHelp = "自然语言问题（必填）"},
      {.Flag = "asof",
       .Arg = "asof",
       .FlagHelp = "时间窗上界 YYYY-MM-DD（与 --range 互斥）；只按 observed_at.upper ≤ T "
                   "收窗，unknown 不进窗",
       .ArgHelp = "时间窗上界 YYYY-MM-DD（与 range 互斥）；只按 observed_at.upper ≤ T 收窗"},
      {.Flag = "range",
       .Arg = "range",
       .FlagHelp = "时间窗区间 start..end（与 --asof 互斥），如 2026-01-01..2026-06-30",
       .ArgHelp = "时间窗区间 start..end（与 asof 互斥），如 2026-01-01..2026-06-30"},
      {.Flag = "strict",
       .Arg = "strict",
       .Type = ParamType::Bool,
       .Default = "false",
       .FlagHelp = "严格模式：只召回 L1（外部见证）证据，回测零泄露子集",
       .ArgHelp = "严格模式：只召回 L1（外部见证）证据"},
      {.Flag = "dial-timeout",
       .Arg = "dial_timeout",
       .Type = ParamType::Int,
       .Default = std::to_string(service::kDefaultDialSeconds),
       .Min = 1,
       .Max = kMaxLimitSeconds,
       .FlagHelp =
           "拨号阶段超时（秒）：TCP+TLS+响应头等待上界，死网络快速失败（照 braxlund 默认 30）",
       .ArgHelp = "拨号阶段超时（秒）：TCP+TLS+响应头等待上界",
       .BelowMin = "{dial_timeout} / {idle_timeout} 必须为正整数秒。",
       .AboveMax = kPastOneDay},
      {.Flag = "idle-timeout",
       .Arg = "idle_timeout",
       .Type = ParamType::Int,
       .Default = std::to_string(service::kDefaultIdleSeconds),
       .Min = 1,
       .Max = kMaxLimitSeconds,
       .FlagHelp =
           "流静默超时（秒）：无字节/无 15s 心跳的容忍上界（照 braxlund 默认 60=4 个心跳窗）",
       .ArgHelp = "流静默超时（秒）：无事件的容忍上界",
       .BelowMin = "{dial_timeout} / {idle_timeout} 必须为正整数秒。",
       .AboveMax = kPastOneDay},
      {.Flag = "detach",
       .Type = ParamType::Bool,
       .Default = "false",
       .FlagHelp = "拿到 job_id 即断开并退出 0，job 在服务端继续运行；stdout 只有 job_id，之后用 "
                   "result --wait 取结果"},
      {.Flag = "follow",
       .Type = ParamType::Bool,
       .Default = "false",
       .FlagHelp =
           "断流后若 job 仍在运行，则像 result --wait 一样跟随它直到结束（受 --wait-timeout "
           "限制）；默认只取一次"},
      {.Flag = "wait-timeout",
       .Type = ParamType::Int,
       .Default = std::to_string(service::kDefaultResultWaitSeconds),
       .Min = 0,
       .Max = kMaxLimitSeconds,
       .FlagHelp = "--follow 时跟随 job 的最长秒数，0 表示不限；只在 --follow 时有效",
       .BelowMin = "{name} 必须为非负整数秒（0 表示不限）。",
       .AboveMax = kPastOneDay,
       .OnlyWith = "follow"},
      {.Arg = "wait_seconds",
       .Type = ParamType::Int,
       .Default = std::to_string(service::kDefaultToolWaitSeconds),
       .Min = 0,
       .Max = service::kMaxToolWaitSeconds,
       .ArgHelp =
           "本次调用最多等待的秒数，须小于宿主的请求超时（通常 60 秒，默认 50）；到时未结束则"
           "返回 status 为 running 的文档（isError 为 false），之后用 velmar_result "
           "取结果。断流时在此时限内继续跟随 job。0 表示等到查询结束",
       .BelowMin = kWaitSecondsFault,
       .AboveMax = kWaitSecondsFault},
  };
}

}  // namespace

// Built on the first call and returned by reference: Values keep a pointer to it, so it must
// outlive them.
const Table& QueryParams() {
  static const Table t = makeQueryParams();
  return t;
}

std::variant<query::QueryInput, outcome::AgentError> CheckQuery(const Values& v) {
  Checks c(v);
  // One chain serves both surfaces, since a check of a row the surface lacks passes. OnlyWith
  // comes before the bounds of wait-timeout, so 90000 without --follow is answered with the
  // missing --follow, not with the limit of 86400.
  c.Bounds("wait_seconds")
      .Ticker("ticker")
      .Bounds("dial_timeout")
      .Bounds("idle_timeout")
      .OnlyWith("wait-timeout")
      .Bounds("wait-timeout");
  if (c.fault()) return outcome::BadRequest("query", *c.fault());
  query::QueryInput in{
      .Ticker = platform::TrimSpace(v.String("ticker")),
      .Question = v.String("question"),
      .Asof = v.String("asof"),
      .Range = v.String("range"),
      .Strict = v.Bool("strict"),
      .DialSec = v.Int("dial_timeout"),
      .IdleSec = v.Int("idle_timeout"),
      .Detach = v.Bool("detach"),
      .Follow = v.Bool("follow"),
  };
  // --follow alone takes the default, 600; --follow with --wait-timeout 0 stores 0, which differs
  // from the empty FollowSec of a tool call or of a query without --follow.
  if (v.Has("wait-timeout") && (in.Follow || v.Given("wait-timeout"))) {
    in.FollowSec = v.Int("wait-timeout");
  }
  // wait_seconds was checked but is not copied into the input; whoever needs it has to read it
  // from v.
  return in;
}

std::optional<std::string> windowFault(const query::QueryInput& in, service::Surface words) {
  const Table& t = QueryParams();
  if (!in.Asof.empty() && !in.Range.empty()) {
    return expand(t, "{asof} 与 {range} 二选一，不能同时提供（歧义组合）。", words, nullptr);
  }
  if (!in.Range.empty() && !query::parseRange(in.Range)) {
    return expand(t, "{range} 形状应为 start..end（如 2026-01-01..2026-06-30）。", words, nullptr);
  }
  return std::nullopt;
}

outcome::Outcome QueryCommand(query::QueryDeps deps, const std::string& server,
                              const platform::Environment& env) {
  auto setup = service::newQueryClient("query", service::SecondsToMs(deps.Input.DialSec), server,
                                       env, deps.Debug);
  if (setup.Failure) return *setup.Failure;
  if (auto bad = windowFault(deps.Input, deps.Words)) {
    return outcome::BadRequest("query", *bad + " 修正参数后重试。");
  }
  // setup owns the client and deps only borrows it, so setup must stay in scope until runQuery
  // returns.
  deps.Client = setup.Client.get();
  return query::runQuery(deps);
}

}  // namespace velmar::operations
