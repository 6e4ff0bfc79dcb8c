// Failure classification: the HTTP status of a failed request (0 when it
// failed without one) decides the category and instruction; local checks,
// usage errors and credentials are worded here too.
#include "service/classify.h"

#include "auth/credentials.h"
#include "client/http_client.h"
#include "outcome/failures.h"
#include "outcome/sanitize.h"
#include "platform/strings.h"

namespace velmar::service {

// Turns failures into envelopes by two routes. Request failures end in the status switch below,
// where the status alone picks the category and detail is pasted in as given; ClassifyRequest
// cleans that text first, while direct callers of the login and query wrappers must do so
// themselves. Replies past the size bound leave that route early, since they carry no status and
// would otherwise read as network trouble. Credential failures never reach the switch: they are
// sorted by the error's type and cleaned as the envelope is built.
outcome::AgentError classifyAuthOutcome(const std::string& command, int status,
                                        const std::string& detail,
                                        const std::optional<std::string>& resumeCommand) {
  outcome::AgentError e;
  e.Command = command;
  switch (status) {
    case 0:
      e.Category = outcome::ErrorCategory::Network;
      e.ResumeCommand = resumeCommand;
      e.Instruction = "连不上服务端或请求超时：" + detail +
                      " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。";
      break;
    case 400:
      e.Category = outcome::ErrorCategory::BadRequest;
      e.Instruction = "请求参数不合法：" + detail + " 原样重跑无意义。";
      break;
    case 401:
      e.Category = outcome::ErrorCategory::Unauthorized;
      e.Instruction = "凭据未被服务端接受（401）：" + detail + " 用 braxlund 刷新共享凭据后重试。";
      break;
    case 403:
      e.Category = outcome::ErrorCategory::Forbidden;
      e.Instruction =
          "该账号未被授予 qx 访问权限：" + detail + " 联系管理员在共享身份池授予 'qx' 后重试。";
      break;
    default:
      // Catches every status without its own case, not only 5xx: 404, 429, 302 and even -1 land
      // here, with the number shown in the text.
      e.Category = outcome::ErrorCategory::ServerError;
      e.Instruction = "服务端内部错误 [HTTP " + std::to_string(status) + "]：" + detail +
                      " 重试大概率复现；查服务端日志或上报。";
      break;
  }
  return e;
}

// The resume command is handed over for every status, but only status 0 keeps it; a 403 on login
// comes back without one.
outcome::AgentError ClassifyLogin(int status, const std::string& detail) {
  return classifyAuthOutcome("login", status, detail, "velmar login");
}

outcome::AgentError ClassifyQuery(const std::string& command, int status,
                                  const std::string& detail) {
  return classifyAuthOutcome(command, status, detail, std::nullopt);
}

std::optional<outcome::AgentError> ReplyTooLarge(const std::string& command,
                                                 const std::string& what,
                                                 const platform::Error& e) {
  const auto* big = e.As<client::TooLarge>();
  if (big == nullptr) return std::nullopt;
  outcome::AgentError tooLarge =
      outcome::Failure(command, outcome::ErrorCategory::ServerError,
                       "服务端返回的" + what + "超过 " + platform::SizeText(big->Limit) +
                           " 上限，已停止接收。重试大概率复现；查服务端日志或上报。");
  tooLarge.Persistent = true;
  return tooLarge;
}

outcome::AgentError ClassifyRequest(const std::string& command, const platform::Error& e) {
  // Must come before the fallthrough to status 0, which would tell the user to check the network
  // and retry.
  if (auto tooLarge = ReplyTooLarge(command, " job 记录", e)) return *tooLarge;
  if (const auto* se = e.As<client::StatusError>()) {
    outcome::AgentError failed =
        ClassifyQuery(command, se->Status, outcome::SanitizeDetail(se->Detail).Str());
    // Both statuses share the server_error category with other failures, so this flag is what
    // tells them apart. It is set only here; ClassifyQuery alone leaves it untouched.
    failed.RateLimited = se->Status == 429 || se->Status == 503;
    return failed;
  }
  return ClassifyQuery(command, 0, outcome::SanitizeDetail(e.Message()).Str());
}

std::string CredentialsCause(const platform::Error& err) {
  if (const auto* d = err.As<auth::DamagedFile>()) {
    return "共享凭据文件损坏（" + d->Path + "）：" + d->Cause;
  }
  return err.Message();
}

outcome::AgentError CredentialsFailure(const std::string& command, const platform::Error& err) {
  if (err.Is(auth::ErrNoCredentials())) {
    const auto* missing = err.As<auth::MissingFile>();
    // The path is preferred; without a MissingFile detail the whole error message stands in its
    // place.
    const outcome::CleanText where =
        outcome::SanitizeDetail(missing ? missing->Path : err.Message());
    return outcome::Failure(
        command, outcome::ErrorCategory::CredentialsMissing,
        "未找到共享凭据（" + where + "）：请先运行 braxlund 登录获取凭据后重试。");
  }
  // Cleaning runs over the finished cause, so control characters in the file's path go as well as
  // those in the message.
  return outcome::Failure(command, outcome::ErrorCategory::CredentialsError,
                          "读取共享凭据失败：" + outcome::SanitizeDetail(CredentialsCause(err)));
}

}  // namespace velmar::service
