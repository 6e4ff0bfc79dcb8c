// Tests for the mapping of failed requests to error envelopes.
#include "service/classify.h"

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "client/http_client.h"
#include "client/request_limits.h"
#include "outcome/failures.h"

namespace velmar::service {
namespace {

using C = outcome::ErrorCategory;

// The fields of an envelope that classification fills.
struct Want {
  std::string Command;
  outcome::ErrorCategory Category;
  // nullopt means no resume command at all, which differs from an empty string in the comparison.
  std::optional<std::string> ResumeCommand;
  std::string Instruction;
};

// Compares four fields only: RateLimited and Persistent are not looked at, so a change to either
// passes unnoticed here. Categories are compared by the name in their table row, so two categories
// sharing a name would count as equal.
void expectEnvelope(const outcome::AgentError& got, const Want& want) {
  EXPECT_EQ(got.Command, want.Command);
  EXPECT_EQ(outcome::Row(got.Category).Name, outcome::Row(want.Category).Name);
  EXPECT_EQ(got.ResumeCommand, want.ResumeCommand);
  EXPECT_EQ(got.Instruction, want.Instruction);
}

// Pins the full wording for each branch of the status switch, so changing a sentence in
// classify.cpp means changing it here too. The detail is placed between a fixed prefix and a
// suffix that starts with a space, which is why an empty detail leaves "： " before the advice. The
// 401 case passes "forbidden" as its detail to show that text never sways the category, and 302
// and -1 show that the default branch has no lower limit.
TEST(ClassifyTest, EnvelopeByStatus) {
  const struct {
    const char* Name;
    outcome::AgentError Got;
    Want Expect;
  } cases[] = {
      {"query without status",
       ClassifyQuery("query", 0, "dial tcp: connection refused"),
       {"query", C::Network, std::nullopt,
        "连不上服务端或请求超时：dial tcp: connection refused"
        " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}},
      {"login without status resumes with login",
       ClassifyLogin(0, "timeout"),
       {"login", C::Network, "velmar login",
        "连不上服务端或请求超时：timeout 确认网络可达且 --server/VELMAR_SERVER_URL "
        "指向正确地址后重试。"}},
      {"empty detail joins prefix and suffix",
       ClassifyQuery("result", 0, ""),
       {"result", C::Network, std::nullopt,
        "连不上服务端或请求超时： 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}},
      {"400 on result",
       ClassifyQuery("result", 400, "ticker missing"),
       {"result", C::BadRequest, std::nullopt, "请求参数不合法：ticker missing 原样重跑无意义。"}},
      {"401 whatever the detail says",
       ClassifyQuery("query", 401, "forbidden"),
       {"query", C::Unauthorized, std::nullopt,
        "凭据未被服务端接受（401）：forbidden 用 braxlund 刷新共享凭据后重试。"}},
      {"403 on login drops the resume command",
       ClassifyLogin(403, "no grant"),
       {"login", C::Forbidden, std::nullopt,
        "该账号未被授予 qx 访问权限：no grant 联系管理员在共享身份池授予 'qx' 后重试。"}},
      {"404 on the stream request",
       ClassifyQuery("query", 404, "not found"),
       {"query", C::ServerError, std::nullopt,
        "服务端内部错误 [HTTP 404]：not found 重试大概率复现；查服务端日志或上报。"}},
      {"429",
       ClassifyQuery("query", 429, "slow down"),
       {"query", C::ServerError, std::nullopt,
        "服务端内部错误 [HTTP 429]：slow down 重试大概率复现；查服务端日志或上报。"}},
      {"503 on login",
       ClassifyLogin(503, ""),
       {"login", C::ServerError, std::nullopt,
        "服务端内部错误 [HTTP 503]： 重试大概率复现；查服务端日志或上报。"}},
      {"status below 400",
       ClassifyQuery("result", 302, "moved"),
       {"result", C::ServerError, std::nullopt,
        "服务端内部错误 [HTTP 302]：moved 重试大概率复现；查服务端日志或上报。"}},
      {"negative status",
       ClassifyQuery("result", -1, "x"),
       {"result", C::ServerError, std::nullopt,
        "服务端内部错误 [HTTP -1]：x 重试大概率复现；查服务端日志或上报。"}},
  };
  for (const auto& c : cases) {
    // The checks sit in a shared helper, so a failure would point at the helper's line; the trace
    // adds which case was running.
    SCOPED_TRACE(c.Name);
    expectEnvelope(c.Got, c.Expect);
  }
}

// A failed request as the query and result commands meet it, and the
// credentials as the store reports them: each worded once, outside text
// cleaned.
TEST(ClassifyTest, RequestErrorsAndCredentials) {
  // Carries both things CredentialsFailure looks for: the ErrNoCredentials cause that selects the
  // category, and the MissingFile detail that supplies the path.
  const platform::Error missing =
      platform::Error::Wrap("/cfg/credentials.json: ", auth::ErrNoCredentials(),
                            auth::MissingFile{"/cfg/credentials.json"});
  // The escape byte stands in the message and in the detail's path. The wording is built from the
  // detail, so the expected "/c/credentials.json" proves that the path is cleaned too. The hex
  // escape ends at the slash, which is no hex digit.
  const platform::Error damaged = platform::Error::Wrap(
      "/c\x1b/credentials.json: ", platform::Error("json: unexpected end at offset 1"),
      auth::DamagedFile{"/c\x1b/credentials.json", "json: unexpected end at offset 1"});
  // Cleaning treats characters differently: the tab in "bad\ttoken" and the newline after
  // "refused" each become a space, the latter giving two spaces before the advice, while the
  // escape byte vanishes. The bound is worded from TooLarge::Limit, not from the message: 256 <<
  // 20 is 268435456 bytes and reads "256 MiB", whereas 1000 stays in bytes. The 256 MiB case also
  // wraps the error once more, so the detail must be found beneath an added prefix.
  const struct {
    const char* Name;
    outcome::AgentError Got;
    Want Expect;
  } cases[] = {
      {"status error by its status, detail cleaned",
       ClassifyRequest("result", platform::Error::WithDetail(
                                     "status 401", client::StatusError{401, "bad\ttoken"})),
       {"result", C::Unauthorized, std::nullopt,
        "凭据未被服务端接受（401）：bad token 用 braxlund 刷新共享凭据后重试。"}},
      {"anything else is the network, its message cleaned",
       ClassifyRequest("query", platform::Error("connect: refused\n")),
       {"query", C::Network, std::nullopt,
        "连不上服务端或请求超时：connect: refused  确认网络可达且 --server/VELMAR_SERVER_URL "
        "指向正确地址后重试。"}},
      {"a reply past the bound names the bound and is no network failure",
       ClassifyRequest("result", platform::Error::Wrap("read response: ",
                                                       platform::Error::WithDetail(
                                                           "reply larger than 268435456 bytes",
                                                           client::TooLarge{size_t{256} << 20}))),
       {"result", C::ServerError, std::nullopt,
        "服务端返回的 job 记录超过 256 MiB "
        "上限，已停止接收。重试大概率复现；查服务端日志或上报。"}},
      {"a bound not in whole mebibytes in bytes",
       ClassifyRequest("result", platform::Error::WithDetail("reply larger than 1000 bytes",
                                                             client::TooLarge{1000})),
       {"result", C::ServerError, std::nullopt,
        "服务端返回的 job 记录超过 1000 字节 "
        "上限，已停止接收。重试大概率复现；查服务端日志或上报。"}},
      {"missing file names the path looked at",
       CredentialsFailure("query", missing),
       {"query", C::CredentialsMissing, std::nullopt,
        "未找到共享凭据（/cfg/credentials.json）：请先运行 braxlund 登录获取凭据后重试。"}},
      {"damaged file worded with its cause",
       CredentialsFailure("result", damaged),
       {"result", C::CredentialsError, std::nullopt,
        "读取共享凭据失败：共享凭据文件损坏（/c/credentials.json）：json: unexpected end at "
        "offset 1"}},
      {"any other cause as the store says it",
       CredentialsFailure("login", platform::Error("$HOME is not defined")),
       {"login", C::CredentialsError, std::nullopt, "读取共享凭据失败：$HOME is not defined"}},
      {"usage error, parser text cleaned",
       outcome::UsageError("query", "unknown flag: --x\x1b", "Usage: ..."),
       {"query", C::BadRequest, std::nullopt, "命令用法错误：unknown flag: --x 修正参数后重试。"}},
  };
  // The envelopes were already built when the table was initialised; the loop only compares them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    expectEnvelope(c.Got, c.Expect);
  }
}

// Calls the shared function directly, because the query wrapper passes nullopt and so could not
// show a resume command being kept or dropped.
TEST(ClassifyTest, ResumeCommandPassedInOnlyForNetwork) {
  EXPECT_EQ(classifyAuthOutcome("query", 0, "d", "velmar result --ticker X y").ResumeCommand,
            "velmar result --ticker X y");
  // The same command is offered with status 500 and must be discarded, leaving nullopt rather than
  // an empty string.
  EXPECT_EQ(classifyAuthOutcome("query", 500, "d", "velmar result --ticker X y").ResumeCommand,
            std::nullopt);
}

// The tab and newline must survive: ClassifyQuery expects text that is already clean, and
// ClassifyRequest is where the cleaning happens. Moving it into the shared function would break
// this test.
TEST(ClassifyTest, DetailIsNotCleanedAgain) {
  EXPECT_EQ(ClassifyQuery("query", 400, "a\tb\n").Instruction,
            "请求参数不合法：a\tb\n 原样重跑无意义。");
}

}  // namespace
}  // namespace velmar::service
