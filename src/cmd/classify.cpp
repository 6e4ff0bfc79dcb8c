// Failure classification: the HTTP status of a failed request (0 when it
// failed without one) decides the category, recoverability and instruction.
#include "cmd/classify.h"

namespace velmar::cmd {

// Turns a status into an envelope: one switch picks the category and puts detail, exactly as
// given, between fixed texts. ClassifyLogin and ClassifyQuery both end here and differ in the
// command name and resume command they pass.
AgentError classifyAuthOutcome(const std::string& command, int status, const std::string& detail,
                               const std::optional<std::string>& resumeCommand) {
  AgentError e;
  e.Command = command;
  switch (status) {
    case 0:
      e.Category = "network";
      e.Recoverable = true;
      // The sole case that copies the resume command; elsewhere it stays unset and Recoverable
      // keeps its default, false.
      e.ResumeCommand = resumeCommand;
      e.Instruction = "连不上服务端或请求超时：" + detail +
                      " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。";
      break;
    case 400:
      e.Category = "bad_request";
      e.Instruction = "请求参数不合法：" + detail + " 原样重跑无意义。";
      break;
    case 401:
      e.Category = "unauthorized";
      e.Instruction = "凭据未被服务端接受（401）：" + detail + " 用 braxlund 刷新共享凭据后重试。";
      break;
    case 403:
      e.Category = "forbidden";
      e.Instruction =
          "该账号未被授予 qx 访问权限：" + detail + " 联系管理员在共享身份池授予 'qx' 后重试。";
      break;
    // Takes every status without its own case, even 302 or -1, so the number goes into the text to
    // tell them apart.
    default:
      e.Category = "server_error";
      e.Instruction = "服务端内部错误 [HTTP " + std::to_string(status) + "]：" + detail +
                      " 重试大概率复现；查服务端日志或上报。";
      break;
  }
  return e;
}

AgentError ClassifyLogin(int status, const std::string& detail) {
  return classifyAuthOutcome("login", status, detail, "velmar login");
}

// Passes no resume command, so even status 0, though recoverable, leaves ResumeCommand unset.
AgentError ClassifyQuery(const std::string& command, int status, const std::string& detail) {
  return classifyAuthOutcome(command, status, detail, std::nullopt);
}

}  // namespace velmar::cmd
