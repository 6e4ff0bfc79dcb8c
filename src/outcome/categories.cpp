// The table of error categories: for each, its name under "error", the exit
// code, whether trying again can help, and when it is reported.
#include <variant>

#include "outcome/outcome.h"

namespace velmar::outcome {

const std::vector<CategoryRow>& CategoryTable() {
  using C = ErrorCategory;
  static const std::vector<CategoryRow> kRows = {
      {C::BadRequest, "bad_request", 1, false,
       "命令行被拒（未知命令或参数、参数值不合法、参数个数不对），本地检查未通过（--ticker、"
       "超时、--asof/--range 组合），或服务端答复 HTTP 400。"},
      {C::Network, "network", 2, true,
       "请求没有得到 HTTP 错误状态就失败了：连不上、TLS 失败、超时，或答复无法读取、解码。"
       "login 命令的 resume_command 为 velmar login。"},
      {C::Unauthorized, "unauthorized", 1, false,
       "服务端答复 HTTP 401：凭据未被接受，用 braxlund 刷新。"},
      {C::Forbidden, "forbidden", 1, false, "服务端答复 HTTP 403：账号没有访问权限。"},
      {C::ServerError, "server_error", 1, false,
       "服务端答复其他状态（404、429、5xx 等），取回的 job 记录属于另一个 job 或超过 256 MiB "
       "上限，或 login 拿到的 URL "
       "未通过检查。"},
      {C::CredentialsMissing, "credentials_missing", 1, false,
       "没有共享凭据文件：先用 braxlund 获取凭据。"},
      {C::CredentialsError, "credentials_error", 1, false, "共享凭据无法定位、读取或解析。"},
      {C::QueryFailed, "query_failed", 1, false,
       "拿到 job id 之前流就中断或没有结果便结束，或流中的错误事件不是中止。"},
      {C::Aborted, "aborted", 1, true,
       "流中的错误事件报告任务被中止；已知 job id 时附 result 命令。"},
      {C::StreamDisconnected, "stream_disconnected", 1, true,
       "已知 job id 后流没有结果便结束，取任务也没有拿到完整结果；附已收到的证据和 result "
       "命令。"},
      {C::ResultUnavailable, "result_unavailable", 1, false,
       "任务以 aborted 或 error 结束，或任务状态无法识别。"},
      {C::ResultNotReady, "result_not_ready", 1, true,
       "任务仍在运行；稍后重跑同一条 result 命令。"},
      {C::NotFound, "not_found", 1, false, "服务端不认识该 job id（HTTP 404）。"},
      {C::Interrupted, "interrupted", 130, true,
       "查询流式进行中或其后确认 job 时收到 SIGINT（退出码 130）、SIGTERM（退出码 143）或 SIGHUP"
       "（退出码 129）：流立即停止；已知 job id 时附已收到的证据和 result 命令，job "
       "可能仍在服务端运行。"},
      {C::OutputEncodeFailed, "output_encode_failed", 1, false,
       "JSON 输出无法编码，改为固定的一行 {\"error\":\"output_encode_failed\","
       "\"recoverable\":false}，没有其他键。"},
  };
  return kRows;
}

const CategoryRow& Row(ErrorCategory c) { return CategoryTable()[static_cast<size_t>(c)]; }

std::optional<ErrorCategory> Outcome::Category() const {
  struct Visit {
    std::optional<ErrorCategory> operator()(const ResultDocument&) const { return std::nullopt; }
    std::optional<ErrorCategory> operator()(const StillRunning&) const { return std::nullopt; }
    std::optional<ErrorCategory> operator()(const PlainText&) const { return std::nullopt; }
    std::optional<ErrorCategory> operator()(const Detached&) const { return std::nullopt; }
    std::optional<ErrorCategory> operator()(const AgentError& e) const { return e.Category; }
    std::optional<ErrorCategory> operator()(const PartialResult& p) const { return p.Category; }
    std::optional<ErrorCategory> operator()(const StreamError& s) const {
      return s.Aborted ? ErrorCategory::Aborted : ErrorCategory::QueryFailed;
    }
    std::optional<ErrorCategory> operator()(const TerminalJob&) const {
      return ErrorCategory::ResultUnavailable;
    }
  };
  return std::visit(Visit{}, Doc);
}

std::shared_ptr<const void> Outcome::StaticText() {
  static const char kNothing = 0;
  return std::shared_ptr<const void>(std::shared_ptr<void>(), &kNothing);
}

bool Outcome::HasViews() const {
  struct Visit {
    bool operator()(const ResultDocument& r) const {
      return !r.Evidences.empty() || !r.Stats.empty();
    }
    bool operator()(const StillRunning& s) const { return !s.SoFar.Evidences.empty(); }
    bool operator()(const PartialResult& p) const { return !p.SoFar.Evidences.empty(); }
    bool operator()(const StreamError& s) const { return !s.SoFar.Evidences.empty(); }
    bool operator()(const TerminalJob& t) const { return !t.Evidences.empty(); }
    bool operator()(const PlainText&) const { return false; }
    bool operator()(const AgentError&) const { return false; }
    bool operator()(const Detached&) const { return false; }
  };
  return std::visit(Visit{}, Doc);
}

int Outcome::ExitCode() const {
  const auto c = Category();
  if (!c) return 0;
  if (Signal != 0) return 128 + Signal;
  return Row(*c).ExitCode;
}

}  // namespace velmar::outcome
