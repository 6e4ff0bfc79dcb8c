// The result's parameter table and the checks of a result's values.
#include "operations/result.h"

#include "outcome/failures.h"
#include "outcome/sanitize.h"
#include "platform/quote.h"
#include "platform/strings.h"
#include "service/job.h"
#include "service/time_limits.h"

namespace velmar::operations {

namespace {

// Declares what fetching a result accepts and turns a caller's values into that operation's input.
// The table is built once and Values point to it; CheckResult runs its checks on them, returns the
// first fault as a failure, and otherwise fills the input. The tool and the command line express
// waiting differently, one number against a switch and a limit, and CheckResult brings both to the
// same two fields.
constexpr const char* kPastOneDay = "{name} 不能超过 {max} 秒（1 天）；修正后重试。";
constexpr const char* kWaitSecondsFault =
    "{name} 必须为 0 到 {max} 的整数秒（0 表示只取一次）；宿主的请求超时通常为 60 秒，取 50 左右。";

Table makeResultParams() {
  using service::kMaxLimitSeconds;
  return {
      {.Flag = "ticker",
       .Arg = "ticker",
       .Pattern = "^[A-Za-z0-9]+$",
       .Required = true,
       .FlagHelp = "股票代码（必填，job 归属校验）",
       .ArgHelp = "股票代码（必填，job 归属校验），仅含字母数字"},
      {.Arg = "job_id",
       .Positional = true,
       .Pattern = "^[0-9a-f]{32}$",
       .Required = true,
       .ArgHelp = "velmar_query 返回的 job_id（32 位小写十六进制）"},
      {.Flag = "wait",
       .Type = ParamType::Bool,
       .Default = "false",
       .FlagHelp = "job 仍在运行时轮询等到它结束，再输出结果"},
      {.Flag = "wait-timeout",
       .Type = ParamType::Int,
       .Default = std::to_string(service::kDefaultResultWaitSeconds),
       .Min = 0,
       .Max = kMaxLimitSeconds,
       .FlagHelp = "--wait 最多等待的秒数；0 表示不限",
       .BelowMin = "{name} 必须为非负整数秒（0 表示不限）。",
       .AboveMax = kPastOneDay,
       .OnlyWith = "wait"},
      {.Flag = "dial-timeout",
       .Type = ParamType::Int,
       .Default = std::to_string(service::kDefaultDialSeconds),
       .Min = 1,
       .Max = kMaxLimitSeconds,
       .FlagHelp = "每次请求的超时（秒）：连接、发送、响应头与读完响应体合计",
       .BelowMin = "{name} 必须为正整数秒。",
       .AboveMax = kPastOneDay},
      {.Flag = "last",
       .Type = ParamType::Bool,
       .Default = "false",
       .FlagHelp = "取本地任务记录（velmar jobs）中最新的 job（有 --ticker 时取该 ticker 最新的），"
                   "不再给 job_id"},
      {.Arg = "wait_seconds",
       .Type = ParamType::Int,
       .Default = "0",
       .Min = 0,
       .Max = service::kMaxToolWaitSeconds,
       .ArgHelp = "job 仍在运行时最多等待的秒数（其间定时再取，服务端限流时按 Retry-After "
                  "等待），须小于宿主的请求超时（通常 60 秒，取 50）；0 表示只取一次",
       .BelowMin = kWaitSecondsFault,
       .AboveMax = kWaitSecondsFault},
  };
}

// A job id that a path cannot resolve to another resource; the fault names
// where a good one comes from on the caller's surface.
std::optional<std::string> jobIDFault(const std::string& jobID, service::Surface words) {
  if (service::UsableJobID(jobID)) return std::nullopt;
  // The id is the caller's own text, so it is quoted and passed through SanitizeDetail before it
  // joins the message; the quotes also make an empty id visible.
  return "job_id 不合法（不能为空、\".\" 或 \"..\"）：" +
         outcome::SanitizeDetail(platform::Quote(jobID)) +
         (words == service::Surface::Tool ? "。用 velmar_query 返回的 job_id。"
                                          : "。用 query 输出的 resume_command 中的 job_id。");
}

}  // namespace

const Table& ResultParams() {
  static const Table t = makeResultParams();
  return t;
}

// The value of last is not read here and an empty job_id is refused, so when the job is picked by
// --last its id must be set in v before this call.
std::variant<jobs::ResultInput, outcome::AgentError> CheckResult(const Values& v) {
  Checks c(v);
  c.Bounds("wait_seconds").Ticker("ticker").OnlyWith("wait-timeout");
  // Fault keeps an earlier fault anyway; the test here only spares building the text.
  if (!c.fault()) c.Fault(jobIDFault(v.String("job_id"), v.words()));
  c.Bounds("dial-timeout").Bounds("wait-timeout");
  if (c.fault()) return outcome::BadRequest("result", *c.fault());
  jobs::ResultInput in{
      .Ticker = platform::TrimSpace(v.String("ticker")),
      .JobID = v.String("job_id"),
      .DialSec = v.Int("dial-timeout"),
      .Wait = v.Bool("wait"),
      .WaitSec = v.Int("wait-timeout"),
  };
  // For the tool, one number replaces both fields: 50 gives Wait true and WaitSec 50, 0 gives
  // false and 0. Without this, WaitSec would hold the default of wait-timeout, a row the tool
  // cannot set.
  if (v.Has("wait_seconds")) {
    in.Wait = v.Int("wait_seconds") > 0;
    in.WaitSec = v.Int("wait_seconds");
  }
  return in;
}

}  // namespace velmar::operations
