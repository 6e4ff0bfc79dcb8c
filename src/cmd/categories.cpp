// The table of error categories and what each one means for a caller.
#include "cmd/categories.h"

namespace velmar::cmd {

const std::vector<ErrorCategory>& ErrorCategories() {
  // Built on the first call, then kept until the program exits, so the returned reference stays
  // valid between calls.
  static const std::vector<ErrorCategory> kCategories = {
      {"bad_request", 1, false,
       "命令行被拒（未知命令或参数、参数值不合法、参数个数不对），本地检查未通过（--ticker、"
       "超时、--asof/--range 组合），或服务端答复 HTTP 400。"},
      {"network", 2, true,
       "请求没有得到 HTTP 错误状态就失败了：连不上、TLS 失败、超时，或答复无法读取、解码。"
       "login 命令的 resume_command 为 velmar login。"},
      {"unauthorized", 1, false, "服务端答复 HTTP 401：凭据未被接受，用 braxlund 刷新。"},
      {"forbidden", 1, false, "服务端答复 HTTP 403：账号没有访问权限。"},
      {"server_error", 1, false,
       "服务端答复其他状态（404、429、5xx 等），或 login 拿到的 URL 未通过检查。"},
      {"credentials_missing", 1, false, "没有共享凭据文件：先用 braxlund 获取凭据。"},
      {"credentials_error", 1, false, "共享凭据无法定位、读取或解析。"},
      {"query_failed", 1, false,
       "拿到 job id 之前流就中断或没有结果便结束，或流中的错误事件不是中止。"},
      {"aborted", 1, true, "流中的错误事件报告任务被中止；已知 job id 时附 result 命令。"},
      {"stream_disconnected", 1, true,
       "已知 job id 后流没有结果便结束，取任务也没有拿到完整结果；附已收到的证据和 result "
       "命令。"},
      {"result_unavailable", 1, false, "任务以 aborted 或 error 结束，或任务状态无法识别。"},
      {"result_not_ready", 1, true, "任务仍在运行；稍后重跑同一条 result 命令。"},
      {"not_found", 1, false, "服务端不认识该 job id（HTTP 404）。"},
      {"interrupted", 130, true,
       "查询流式进行中收到 SIGINT（退出码 130）或 SIGTERM（退出码 143）：流立即停止；已知 job id "
       "时附已收到的证据和 result 命令，job 可能仍在服务端运行。"},
      {"output_encode_failed", 1, false,
       "JSON 输出无法编码，改为固定的一行 {\"error\":\"output_encode_failed\","
       "\"recoverable\":false}，没有其他键。"},
  };
  return kCategories;
}

}  // namespace velmar::cmd
