// Tests for the mapping of failed requests to error envelopes.
#include "cmd/classify.h"

#include <gtest/gtest.h>

namespace velmar::cmd {
namespace {

// Compares complete envelopes for fixed statuses, so a change to the instruction wording in
// classify.cpp fails here too. The table drives ClassifyQuery and ClassifyLogin; the two shorter
// tests pin down when a resume command survives and that detail is passed through unchanged. The
// tests share no state and need no server.
TEST(ClassifyTest, EnvelopeByStatus) {
  const struct {
    const char* name;
    // Computed while the array is initialised, so every classifier call has finished before the
    // loop makes its first check.
    AgentError got;
    // Filled by position in the order of AgentError's fields. Swapping two fields of the same type
    // there, such as Command and Category, would still compile but put these values in the wrong
    // place.
    AgentError want;
  } cases[] = {
      {"query without status",
       ClassifyQuery("query", 0, "dial tcp: connection refused"),
       {"query", "network", true, std::nullopt,
        "连不上服务端或请求超时：dial tcp: connection refused"
        " 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}},
      {"login without status resumes with login",
       ClassifyLogin(0, "timeout"),
       {"login", "network", true, "velmar login",
        "连不上服务端或请求超时：timeout 确认网络可达且 --server/VELMAR_SERVER_URL "
        "指向正确地址后重试。"}},
      {"empty detail joins prefix and suffix",
       ClassifyQuery("result", 0, ""),
       {"result", "network", true, std::nullopt,
        "连不上服务端或请求超时： 确认网络可达且 --server/VELMAR_SERVER_URL 指向正确地址后重试。"}},
      {"400 on result",
       ClassifyQuery("result", 400, "ticker missing"),
       {"result", "bad_request", false, std::nullopt,
        "请求参数不合法：ticker missing 原样重跑无意义。"}},
      {"401 whatever the detail says",
       ClassifyQuery("query", 401, "forbidden"),
       {"query", "unauthorized", false, std::nullopt,
        "凭据未被服务端接受（401）：forbidden 用 braxlund 刷新共享凭据后重试。"}},
      {"403 on login drops the resume command",
       ClassifyLogin(403, "no grant"),
       {"login", "forbidden", false, std::nullopt,
        "该账号未被授予 qx 访问权限：no grant 联系管理员在共享身份池授予 'qx' 后重试。"}},
      {"404 on the stream request",
       ClassifyQuery("query", 404, "not found"),
       {"query", "server_error", false, std::nullopt,
        "服务端内部错误 [HTTP 404]：not found 重试大概率复现；查服务端日志或上报。"}},
      {"429",
       ClassifyQuery("query", 429, "slow down"),
       {"query", "server_error", false, std::nullopt,
        "服务端内部错误 [HTTP 429]：slow down 重试大概率复现；查服务端日志或上报。"}},
      {"503 on login",
       ClassifyLogin(503, ""),
       {"login", "server_error", false, std::nullopt,
        "服务端内部错误 [HTTP 503]： 重试大概率复现；查服务端日志或上报。"}},
      {"status below 400",
       ClassifyQuery("result", 302, "moved"),
       {"result", "server_error", false, std::nullopt,
        "服务端内部错误 [HTTP 302]：moved 重试大概率复现；查服务端日志或上报。"}},
      {"negative status",
       ClassifyQuery("result", -1, "x"),
       {"result", "server_error", false, std::nullopt,
        "服务端内部错误 [HTTP -1]：x 重试大概率复现；查服务端日志或上报。"}},
  };
  for (const auto& c : cases) {
    // All rows go through the same checks below, so this name is what tells a failing row from the
    // others.
    SCOPED_TRACE(c.name);
    // AgentError defines no equality operator, so each field is compared by itself; a field added
    // to it goes untested until it gets a line here. EXPECT lets one run show every field that
    // differs.
    EXPECT_EQ(c.got.Command, c.want.Command);
    EXPECT_EQ(c.got.Category, c.want.Category);
    EXPECT_EQ(c.got.Recoverable, c.want.Recoverable);
    // Compares optionals, so an unset command and an empty string count as different.
    EXPECT_EQ(c.got.ResumeCommand, c.want.ResumeCommand);
    EXPECT_EQ(c.got.Instruction, c.want.Instruction);
  }
}

TEST(ClassifyTest, ResumeCommandPassedInOnlyForNetwork) {
  EXPECT_EQ(classifyAuthOutcome("query", 0, "d", "velmar result --ticker X y").ResumeCommand,
            "velmar result --ticker X y");
  // Same command as above, but 500 falls to the default case, which drops it. A caller can
  // therefore pass a resume command without looking at the status first.
  EXPECT_EQ(classifyAuthOutcome("query", 500, "d", "velmar result --ticker X y").ResumeCommand,
            std::nullopt);
}

TEST(ClassifyTest, DetailIsNotCleanedAgain) {
  // The tab and the line feed come out as they went in, so any cleaning of detail has to happen
  // before the call.
  EXPECT_EQ(ClassifyQuery("query", 400, "a\tb\n").Instruction,
            "请求参数不合法：a\tb\n 原样重跑无意义。");
}

}  // namespace
}  // namespace velmar::cmd
