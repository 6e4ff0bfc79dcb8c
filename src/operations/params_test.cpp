// The parameter tables at work: tool arguments decoded, values checked in
// each surface's words, the input schema, and the command line's values.
#include "operations/params.h"

#include <gtest/gtest.h>

#include "operations/query.h"
#include "operations/result.h"
#include "outcome/printer.h"

namespace velmar::operations {
namespace {

using service::Surface;

// Takes the two operations' tables along the path of a call: JSON arguments or command line flags
// become Values, the checks turn those into an input or a failure, and fault texts are compared in
// full. Decoding cases start from JSON text through parse; cases about checks skip decoding and
// build their Values with given, and instruction reads a failure's text back. Expected texts spell
// out numbers such as 86400 and 3600 that the tables take from service constants, so a changed
// limit must be changed here too.
platform::json::Document parse(const std::string& text) {
  auto d = platform::json::Document::Parse(text);
  EXPECT_TRUE(d.has_value()) << text;
  return std::move(*d);
}

// Some cases hold several faults and name the one that must win. Wrong types and unknown names are
// met while decoding, before required arguments are looked for: {"dial_timeout":1.5} also lacks
// ticker and question, yet the fraction is reported. Among missing arguments the table's order
// decides, so {} names ticker, not question.
TEST(ToolValues, FaultsInTheToolsWords) {
  // The arguments in table order. detach, follow and wait-timeout have no Arg and so are left out;
  // a new query row with an Arg must be added here at its place.
  const std::string queryNames =
      "ticker、question、asof、range、strict、dial_timeout、idle_timeout、wait_seconds";
  const struct {
    const char* Name;
    bool Query;  // else the result table
    std::string Args;
    std::string Want;
  } cases[] = {
      {"missing question", true, R"({"ticker":"AAPL"})", "缺少必填参数 question"},
      {"missing ticker first", true, R"({})", "缺少必填参数 ticker"},
      {"null is absent", true, R"({"ticker":null,"question":"q"})", "缺少必填参数 ticker"},
      {"fraction", true, R"({"dial_timeout":1.5})", "参数 dial_timeout 须为整数（收到 1.5）"},
      {"exponent", true, R"({"idle_timeout":1e3})", "参数 idle_timeout 须为整数（收到 1e3）"},
      {"string for int", true, R"({"idle_timeout":"abc"})",
       R"(参数 idle_timeout 须为整数（收到 "abc"）)"},
      {"past 64 bits", true, R"({"wait_seconds":9223372036854775808})",
       "参数 wait_seconds 须为64 位范围内的整数（收到 9223372036854775808）"},
      {"string for bool", true, R"({"strict":"yes"})",
       R"(参数 strict 须为布尔值 true 或 false（收到 "yes"）)"},
      {"number for string", true, R"({"ticker":7})", "参数 ticker 须为字符串（收到 7）"},
      {"unknown, before a later fault", true, R"({"colour":"red","strict":1})",
       R"(未知参数 "colour"（velmar_query 的参数：)" + queryNames + "）"},
      {"a flag's name is no argument", true, R"({"ticker":"A","question":"q","dial-timeout":5})",
       R"(未知参数 "dial-timeout"（velmar_query 的参数：)" + queryNames + "）"},
      {"command-line-only parameter", false, R"({"wait":true})",
       R"(未知参数 "wait"（velmar_result 的参数：ticker、job_id、wait_seconds）)"},
      {"missing job id", false, R"({"ticker":"AAPL"})", "缺少必填参数 job_id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto doc = parse(c.Args);
    auto got = c.Query ? ToolValues(QueryParams(), "velmar_query", doc.Root())
                       : ToolValues(ResultParams(), "velmar_result", doc.Root());
    // ASSERT leaves the test at once, since std::get on the other alternative would throw; the
    // cases after a failing one are then not run.
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), c.Want);
  }
}

TEST(ToolValues, DefaultsUnlessGiven) {
  auto doc = parse(R"({"ticker":" MSFT ","question":"q","strict":true,"idle_timeout":9})");
  auto got = ToolValues(QueryParams(), "velmar_query", doc.Root());
  ASSERT_TRUE(std::holds_alternative<Values>(got));
  const Values& v = std::get<Values>(got);
  // The blanks are still there: decoding stores the text as sent, and trimming is left to
  // CheckQuery.
  EXPECT_EQ(v.String("ticker"), " MSFT ");
  EXPECT_TRUE(v.Bool("strict"));
  EXPECT_EQ(v.Int("idle_timeout"), 9);
  EXPECT_EQ(v.Int("dial_timeout"), 30);
  EXPECT_EQ(v.Int("wait_seconds"), 50);
  EXPECT_TRUE(v.Given("idle_timeout"));
  EXPECT_FALSE(v.Given("dial_timeout"));
  // The row exists but has no Arg, so a tool call lacks it. A name that no row has would throw
  // instead of returning false.
  EXPECT_FALSE(v.Has("wait-timeout"));
}

// A query's or a result's values on one surface: the required ones valid,
// then the named ones set.
Values given(
    const Table& t, Surface words,
    const std::vector<std::pair<const char*, std::variant<const char*, int64_t, bool>>>& set) {
  // Values refers to its table by pointer, so t must outlive the result; the static tables behind
  // QueryParams and ResultParams do.
  Values v(t, words);
  // The std::string is spelled out because Set is overloaded: a bare literal would convert to bool
  // rather than to std::string, and the bool overload would be called.
  v.Set("ticker", std::string("AAPL"));
  // The table is told by its address, which works because QueryParams returns the same static
  // object each time; a copy of the query's table would be given job_id, a name it has no row for.
  v.Set(&t == &QueryParams() ? "question" : "job_id",
        std::string("0123456789abcdef0123456789abcdef"));
  // Set after the valid values, so a case can replace them: {"job_id", ""} empties the id set
  // above.
  for (const auto& [name, value] : set) {
    if (const auto* s = std::get_if<const char*>(&value)) v.Set(name, std::string(*s));
    if (const auto* i = std::get_if<int64_t>(&value)) v.Set(name, *i);
    if (const auto* b = std::get_if<bool>(&value)) v.Set(name, *b);
  }
  return v;
}

// Goes through the printed JSON document, so the tests see the text after printing. Without an
// instruction member it returns "", which matches no expected text here and fails the case.
std::string instruction(const outcome::AgentError& e) {
  auto doc = parse(outcome::JsonDocument(outcome::Outcome(e)));
  for (const auto& [k, n] : doc.Root().Members) {
    if (k == "instruction") return n.Text;
  }
  return "";
}

// Each case starts from valid values and breaks one or more; with several broken, the order in
// CheckQuery decides. A dial timeout of 86401 with an idle timeout of 0 gives the dial's fault,
// and a tool's wait_seconds of 3601 comes even before a bad ticker.
TEST(CheckQuery, FaultsNameTheParameterInTheCallersWords) {
  // One second over the greatest limit, 86400, so it is the smallest value that AboveMax must
  // refuse.
  const int64_t past = int64_t{86401};
  const struct {
    const char* Name;
    Surface Words;
    std::vector<std::pair<const char*, std::variant<const char*, int64_t, bool>>> Set;
    std::string Want;
  } cases[] = {
      {"ticker, flag",
       Surface::CommandLine,
       {{"ticker", "BRK.B"}},
       "--ticker 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。"},
      {"ticker, argument",
       Surface::Tool,
       {{"ticker", "  "}},
       "ticker 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。"},
      {"ticker before limits",
       Surface::CommandLine,
       {{"ticker", "A-B"}, {"dial-timeout", int64_t{0}}},
       "--ticker 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。"},
      {"idle too small, flags",
       Surface::CommandLine,
       {{"idle-timeout", int64_t{0}}},
       "--dial-timeout / --idle-timeout 必须为正整数秒。"},
      {"dial too small, arguments",
       Surface::Tool,
       {{"dial_timeout", int64_t{-5}}},
       "dial_timeout / idle_timeout 必须为正整数秒。"},
      {"dial past a day before idle",
       Surface::CommandLine,
       {{"dial-timeout", past}, {"idle-timeout", int64_t{0}}},
       "--dial-timeout 不能超过 86400 秒（1 天）；修正后重试。"},
      {"idle past a day, argument",
       Surface::Tool,
       {{"idle_timeout", past}},
       "idle_timeout 不能超过 86400 秒（1 天）；修正后重试。"},
      {"wait-timeout without follow",
       Surface::CommandLine,
       {{"wait-timeout", int64_t{5}}},
       "--wait-timeout 只在 --follow 时有效：加上 --follow，或去掉 --wait-timeout。"},
      {"wait-timeout negative",
       Surface::CommandLine,
       {{"follow", true}, {"wait-timeout", int64_t{-1}}},
       "--wait-timeout 必须为非负整数秒（0 表示不限）。"},
      {"wait-timeout past a day",
       Surface::CommandLine,
       {{"follow", true}, {"wait-timeout", past}},
       "--wait-timeout 不能超过 86400 秒（1 天）；修正后重试。"},
      {"wait_seconds first",
       Surface::Tool,
       {{"ticker", "A.B"}, {"wait_seconds", int64_t{3601}}},
       "wait_seconds 必须为 0 到 3600 的整数秒（0 表示等到查询结束）；宿主的请求超时通常为 60 "
       "秒，取 50 左右。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = CheckQuery(given(QueryParams(), c.Words, c.Set));
    ASSERT_TRUE(std::holds_alternative<outcome::AgentError>(got));
    EXPECT_EQ(instruction(std::get<outcome::AgentError>(got)), c.Want);
  }
}

TEST(CheckQuery, InputOfValidValues) {
  auto got = CheckQuery(given(QueryParams(), Surface::CommandLine,
                              {{"ticker", " AAPL "}, {"range", "a..b"}, {"follow", true}}));
  ASSERT_TRUE(std::holds_alternative<query::QueryInput>(got));
  const auto& in = std::get<query::QueryInput>(got);
  EXPECT_EQ(in.Ticker, "AAPL");
  EXPECT_EQ(in.Range, "a..b");
  EXPECT_EQ(in.DialSec, 30);
  EXPECT_EQ(in.IdleSec, 60);
  // --follow without --wait-timeout follows for the default time.
  EXPECT_EQ(in.FollowSec, std::optional<int64_t>(600));
  // A tool call lacks the wait-timeout row, so that row's default of 600 does not become a follow
  // time. wait_seconds of 0 is the lowest value allowed and passes.
  auto tool = CheckQuery(given(QueryParams(), Surface::Tool, {{"wait_seconds", int64_t{0}}}));
  ASSERT_TRUE(std::holds_alternative<query::QueryInput>(tool));
  EXPECT_FALSE(std::get<query::QueryInput>(tool).FollowSec.has_value());
  // Here the row is present with its 600, but without --follow the time stays empty.
  auto unfollowed = CheckQuery(given(QueryParams(), Surface::CommandLine, {}));
  EXPECT_FALSE(std::get<query::QueryInput>(unfollowed).FollowSec.has_value());
}

// An asof together with the range "bad" gives the both-given fault, since that test comes before
// the shape is looked at. An asof of "anything" passes because windowFault looks only at whether
// it is empty.
TEST(WindowFault, InEachSurfacesWords) {
  const struct {
    const char* Name;
    Surface Words;
    std::string Asof, Range;
    std::optional<std::string> Want;
  } cases[] = {
      {"both, flags", Surface::CommandLine, "2026-01-01", "a..b",
       "--asof 与 --range 二选一，不能同时提供（歧义组合）。"},
      {"both, arguments", Surface::Tool, "x", "bad",
       "asof 与 range 二选一，不能同时提供（歧义组合）。"},
      {"shape, flags", Surface::CommandLine, "", "a..b..c",
       "--range 形状应为 start..end（如 2026-01-01..2026-06-30）。"},
      {"shape, arguments", Surface::Tool, "", " .. ",
       "range 形状应为 start..end（如 2026-01-01..2026-06-30）。"},
      {"range alone", Surface::Tool, "", "a..b", std::nullopt},
      {"asof alone", Surface::CommandLine, "anything", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(windowFault({.Asof = c.Asof, .Range = c.Range}, c.Words), c.Want);
  }
}

// The order differs from the query's: --wait-timeout without --wait is refused before the job id
// is looked at, while its bounds are checked last. So a job id of ".." with --wait-timeout 5 gives
// the OnlyWith text, and a dial timeout of 0 wins over a wait timeout of -1.
TEST(CheckResult, FaultsNameTheParameterInTheCallersWords) {
  const struct {
    const char* Name;
    Surface Words;
    std::vector<std::pair<const char*, std::variant<const char*, int64_t, bool>>> Set;
    std::string Want;
  } cases[] = {
      {"ticker, argument",
       Surface::Tool,
       {{"ticker", "A/B"}},
       "ticker 不合法（必填，且仅含字母数字 [A-Za-z0-9]，与服务端词法一致）。"},
      {"wait-timeout without wait before the job id",
       Surface::CommandLine,
       {{"job_id", ".."}, {"wait-timeout", int64_t{5}}},
       "--wait-timeout 只在 --wait 时有效：加上 --wait，或去掉 --wait-timeout。"},
      {"job id, command line",
       Surface::CommandLine,
       {{"job_id", "."}},
       R"(job_id 不合法（不能为空、"." 或 ".."）："."。用 query 输出的 resume_command 中的 job_id。)"},
      {"job id, tool",
       Surface::Tool,
       {{"job_id", ""}},
       R"(job_id 不合法（不能为空、"." 或 ".."）：""。用 velmar_query 返回的 job_id。)"},
      {"dial before wait-timeout",
       Surface::CommandLine,
       {{"wait", true}, {"dial-timeout", int64_t{0}}, {"wait-timeout", int64_t{-1}}},
       "--dial-timeout 必须为正整数秒。"},
      {"wait-timeout negative",
       Surface::CommandLine,
       {{"wait", true}, {"wait-timeout", int64_t{-1}}},
       "--wait-timeout 必须为非负整数秒（0 表示不限）。"},
      {"wait_seconds below",
       Surface::Tool,
       {{"wait_seconds", int64_t{-1}}},
       "wait_seconds 必须为 0 到 3600 的整数秒（0 表示只取一次）；宿主的请求超时通常为 60 秒，取 "
       "50 左右。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = CheckResult(given(ResultParams(), c.Words, c.Set));
    ASSERT_TRUE(std::holds_alternative<outcome::AgentError>(got));
    EXPECT_EQ(instruction(std::get<outcome::AgentError>(got)), c.Want);
  }
}

// The tool has no wait argument: wait_seconds sets both fields. 0 means no waiting, 1 is the least
// that waits, and 3600 is the upper bound, still accepted.
TEST(CheckResult, ToolWaitSecondsIsTheWait) {
  const struct {
    int64_t WaitSeconds;
    bool Wait;
  } cases[] = {{0, false}, {1, true}, {3600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.WaitSeconds);
    auto got = CheckResult(given(ResultParams(), Surface::Tool,
                                 {{"ticker", " MSFT"}, {"wait_seconds", c.WaitSeconds}}));
    ASSERT_TRUE(std::holds_alternative<jobs::ResultInput>(got));
    const auto& in = std::get<jobs::ResultInput>(got);
    EXPECT_EQ(in.Ticker, "MSFT");
    EXPECT_EQ(in.Wait, c.Wait);
    EXPECT_EQ(in.WaitSec, c.WaitSeconds);
    // dial-timeout has no Arg in the result's table, yet its default reaches the input, as the
    // rows a surface lacks hold their defaults too.
    EXPECT_EQ(in.DialSec, 30);
  }
}

TEST(CommandLineValues, ChangedFlagsAreGivenAndThePositionalIsSet) {
  platform::cli::Invocation inv;
  inv.Args = {"AAPL?"};
  // Stands in for the parser: each flag is entered at its default as unchanged, so the two set
  // next are the only ones given.
  for (const auto& f : CommandLineFlags(QueryParams())) inv.Flags.Set(f.Name, f.Default, false);
  inv.Flags.Set("wait-timeout", "0", true);
  inv.Flags.Set("strict", "true", true);
  const Values v = CommandLineValues(QueryParams(), inv);
  EXPECT_EQ(v.String("question"), "AAPL?");
  EXPECT_TRUE(v.Given("wait-timeout"));
  EXPECT_EQ(v.Int("wait-timeout"), 0);
  EXPECT_TRUE(v.Bool("strict"));
  EXPECT_FALSE(v.Given("dial-timeout"));
  EXPECT_EQ(v.Int("dial_timeout"), 30);
  EXPECT_FALSE(v.Has("wait_seconds"));
  // Given with 0 but without --follow: refused, not taken as "no limit".
  auto got = CheckQuery(v);
  ASSERT_TRUE(std::holds_alternative<outcome::AgentError>(got));
}

// The schemas the tools have always listed, as a host reads them.
constexpr const char* kQuerySchema = R"({
  "type": "object",
  "properties": {
    "ticker": {"type": "string", "pattern": "^[A-Za-z0-9]+$",
               "description": "股票代码（必填），仅含字母数字 [A-Za-z0-9]"},
    "question": {"type": "string", "description": "自然语言问题（必填）"},
    "asof": {"type": "string",
             "description": "时间窗上界 YYYY-MM-DD（与 range 互斥）；只按 observed_at.upper ≤ T 收窗"},
    "range": {"type": "string",
              "description": "时间窗区间 start..end（与 asof 互斥），如 2026-01-01..2026-06-30"},
    "strict": {"type": "boolean", "default": false,
               "description": "严格模式：只召回 L1（外部见证）证据"},
    "dial_timeout": {"type": "integer", "minimum": 1, "maximum": 86400, "default": 30,
                     "description": "拨号阶段超时（秒）：TCP+TLS+响应头等待上界"},
    "idle_timeout": {"type": "integer", "minimum": 1, "maximum": 86400, "default": 60,
                     "description": "流静默超时（秒）：无事件的容忍上界"},
    "wait_seconds": {"type": "integer", "minimum": 0, "maximum": 3600, "default": 50,
                     "description": "本次调用最多等待的秒数，须小于宿主的请求超时（通常 60 秒，默认 50）；到时未结束则返回 status 为 running 的文档（isError 为 false），之后用 velmar_result 取结果。断流时在此时限内继续跟随 job。0 表示等到查询结束"}
  },
  "required": ["ticker", "question"],
  "additionalProperties": false
})";

// Only the rows with an Arg are here: wait, wait-timeout, dial-timeout and last belong to the
// command line. wait_seconds defaults to 0 for this tool, against 50 for the query.
constexpr const char* kResultSchema = R"({
  "type": "object",
  "properties": {
    "ticker": {"type": "string", "pattern": "^[A-Za-z0-9]+$",
               "description": "股票代码（必填，job 归属校验），仅含字母数字"},
    "job_id": {"type": "string", "pattern": "^[0-9a-f]{32}$",
               "description": "velmar_query 返回的 job_id（32 位小写十六进制）"},
    "wait_seconds": {"type": "integer", "minimum": 0, "maximum": 3600, "default": 0,
                     "description": "job 仍在运行时最多等待的秒数（其间定时再取，服务端限流时按 Retry-After 等待），须小于宿主的请求超时（通常 60 秒，取 50）；0 表示只取一次"}
  },
  "required": ["ticker", "job_id"],
  "additionalProperties": false
})";

TEST(InputSchema, TheToolsSchemasFromTheTables) {
  const struct {
    const char* Name;
    const Table& Params;
    const char* Want;
  } cases[] = {{"query", QueryParams(), kQuerySchema}, {"result", ResultParams(), kResultSchema}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both sides go through Encode, so the literal's line breaks and indentation do not count,
    // while a change of a text, bound or default does.
    auto want = platform::json::Encode(platform::json::Value::Raw(c.Want));
    auto got = platform::json::Encode(InputSchema(c.Params));
    ASSERT_TRUE(want.has_value() && got.has_value());
    EXPECT_EQ(*got, *want);
  }
}

TEST(Expand, NamesInEachSurfacesWords) {
  const Param& dial = *find(QueryParams(), "dial_timeout");
  // {name} and {max} come from the dial row, other names from their own rows; an unknown name or
  // an unclosed brace is left as it stands. The question is positional and so has no dashes on the
  // command line either.
  const std::string text = "{name} {max} {idle_timeout} {question} {unknown} {";
  EXPECT_EQ(expand(QueryParams(), text, Surface::CommandLine, &dial),
            "--dial-timeout 86400 --idle-timeout question {unknown} {");
  EXPECT_EQ(expand(QueryParams(), text, Surface::Tool, &dial),
            "dial_timeout 86400 idle_timeout question {unknown} {");
}

}  // namespace
}  // namespace velmar::operations
