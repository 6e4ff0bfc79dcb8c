// The MCP tool calls: arguments decoded and checked in the tools' own words,
// the command run for its outcome, the wait limit that lets a long query
// return while its job runs on, and the repeated read of a running job.
#include "mcp/tool_call.h"

#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "jobs/result.h"
#include "mcp/tools.h"
#include "mcp/wait_limit.h"
#include "outcome/envelope.h"
#include "outcome/failures.h"
#include "outcome/printer.h"
#include "platform/clock.h"
#include "platform/quote.h"
#include "platform/writer.h"
#include "query/query.h"

namespace velmar::mcp {

using platform::json::Kind;
using platform::json::Node;
using platform::json::Value;

namespace {

// Diagnostics of a call have no reader: stdout carries only the protocol and
// a call's progress travels as notifications.
class DiscardWriter : public platform::Writer {
 public:
  void Write(std::string_view) override {}
};

enum class ArgType { String, Int, Bool };

struct ArgSpec {
  const char* Name;
  ArgType Type;
  bool Required;
};

const std::vector<ArgSpec> kQueryArgs = {
    {"ticker", ArgType::String, true},     {"question", ArgType::String, true},
    {"asof", ArgType::String, false},      {"range", ArgType::String, false},
    {"strict", ArgType::Bool, false},      {"dial_timeout", ArgType::Int, false},
    {"idle_timeout", ArgType::Int, false}, {"wait_seconds", ArgType::Int, false},
};

const std::vector<ArgSpec> kResultArgs = {
    {"ticker", ArgType::String, true},
    {"job_id", ArgType::String, true},
    {"wait_seconds", ArgType::Int, false},
};

struct ArgValues {
  std::map<std::string, std::string> Strings;
  std::map<std::string, int64_t> Ints;
  std::map<std::string, bool> Bools;
};

std::string argNames(const std::vector<ArgSpec>& known) {
  std::string names;
  for (const auto& s : known) names += std::string(names.empty() ? "" : "、") + s.Name;
  return names;
}

std::string wrongType(const Node& n, const ArgSpec& arg, const char* want) {
  std::string shown = n.Kind == Kind::String ? platform::Quote(n.Text) : std::string(n.Raw);
  return "参数 " + std::string(arg.Name) + " 须为" + want + "（收到 " + shown + "）";
}

// Fills v from the arguments in document order; the first fault comes back
// worded with the tool's argument names. Null counts as absent.
std::optional<std::string> decodeArgs(const char* tool, const Node& args,
                                      const std::vector<ArgSpec>& known, ArgValues* v) {
  for (const auto& [name, n] : args.Members) {
    const ArgSpec* arg = nullptr;
    for (const auto& s : known) {
      if (name == s.Name) arg = &s;
    }
    if (arg == nullptr) {
      return "未知参数 " + platform::Quote(name) + "（" + tool + " 的参数：" + argNames(known) +
             "）";
    }
    if (n.Kind == Kind::Null) continue;
    switch (arg->Type) {
      case ArgType::String:
        if (n.Kind != Kind::String) return wrongType(n, *arg, "字符串");
        v->Strings[name] = n.Text;
        break;
      case ArgType::Bool:
        if (n.Kind != Kind::Bool) return wrongType(n, *arg, "布尔值 true 或 false");
        v->Bools[name] = n.Boolean;
        break;
      case ArgType::Int: {
        if (n.Kind != Kind::Number) return wrongType(n, *arg, "整数");
        int64_t x = 0;
        const char* end = n.Text.data() + n.Text.size();
        auto [p, ec] = std::from_chars(n.Text.data(), end, x);
        if (ec == std::errc::result_out_of_range) return wrongType(n, *arg, "64 位范围内的整数");
        if (ec != std::errc() || p != end) return wrongType(n, *arg, "整数");
        v->Ints[name] = x;
        break;
      }
    }
  }
  for (const auto& s : known) {
    if (s.Required && v->Strings.count(s.Name) == 0) {
      return "缺少必填参数 " + std::string(s.Name);
    }
  }
  return std::nullopt;
}

// How long a query call's answer may take once its wait is over: the fetch
// of the job that the answer is made from.
constexpr std::chrono::milliseconds kAnswerTime{1000};

outcome::AgentError argumentError(const std::string& command, const std::string& fault) {
  return outcome::BadRequest(command, "工具参数错误：" + fault + "。修正参数后重试。");
}

// wait_seconds within 0..kMaxWaitSeconds; zero means what zeroMeans says.
std::optional<outcome::AgentError> checkWait(const std::string& command, int64_t sec,
                                             const std::string& zeroMeans) {
  if (sec >= 0 && sec <= kMaxWaitSeconds) return std::nullopt;
  return outcome::BadRequest(command, "wait_seconds 必须为 0 到 " +
                                          std::to_string(kMaxWaitSeconds) + " 的整数秒（" +
                                          zeroMeans + "）；宿主的请求超时通常为 60 秒，取 " +
                                          std::to_string(kDefaultWaitSeconds) + " 左右。");
}

// Starts the wait limit once the stream names its job, and hands every step
// on to the call's own sink.
class JobKnown : public jobs::ProgressSink {
 public:
  JobKnown(WaitLimit& limit, jobs::ProgressSink* next) : limit_(limit), next_(next) {}
  void Report(const jobs::Progress& p) override {
    if (p.What == jobs::Progress::Kind::Accepted) limit_.jobKnown();
    if (next_ != nullptr) next_->Report(p);
  }

 private:
  WaitLimit& limit_;
  jobs::ProgressSink* next_;
};

}  // namespace

outcome::Outcome callQueryTool(const Node& args, const ToolCallDeps& deps) {
  ArgValues v;
  if (auto bad = decodeArgs(kQueryTool, args, kQueryArgs, &v)) return argumentError("query", *bad);
  auto intOr = [&v](const char* name, int64_t def) {
    auto it = v.Ints.find(name);
    return it == v.Ints.end() ? def : it->second;
  };
  int64_t waitSec = intOr("wait_seconds", kDefaultWaitSeconds);
  if (auto bad = checkWait("query", waitSec, "0 表示等到查询结束")) return *bad;
  // The call's one cancellation, with a child that the wait limit cancels
  // when the call stops waiting: the stream and the follow stop, the check
  // of the job that the answer is made from does not.
  platform::Cancellation own;
  platform::Cancellation& call = deps.Stop ? *deps.Stop : own;
  platform::Cancellation wait(call);
  // The call's deadline, made once: wait_seconds for the stream and the
  // time its answer's fetch of the job may take after it. A task streams to
  // its end.
  const platform::Clock& clock = deps.Clock ? *deps.Clock : platform::MonotonicClock();
  const platform::Deadline deadline = platform::Deadline::In(
      deps.StreamToEnd || waitSec == 0 ? std::chrono::milliseconds{0}
                                       : service::secondsToMs(waitSec) + kAnswerTime,
      clock);
  WaitLimit limit(wait, deadline, kAnswerTime);
  DiscardWriter err;
  query::QueryDeps q;
  q.Err = &err;
  q.Ticker = v.Strings["ticker"];
  q.Question = v.Strings["question"];
  q.Asof = v.Strings["asof"];
  q.Range = v.Strings["range"];
  q.Strict = v.Bools["strict"];
  q.DialSec = intOr("dial_timeout", service::kDefaultDialSeconds);
  q.IdleSec = intOr("idle_timeout", service::kDefaultIdleSeconds);
  q.Stop = &call;
  q.Wait = &wait;
  q.Budget = deps.Budget;
  q.Deadline = deadline;
  JobKnown progress(limit, deps.Progress);
  q.Progress = &progress;
  q.Debug = deps.Debug;
  q.Words = service::Surface::Tool;
  // A stream that breaks while its job runs is followed within the call's
  // deadline (a task's: to the job's end).
  q.Follow = true;
  q.Clock = &clock;
  outcome::Outcome o = query::queryCommand(std::move(q), deps.Server, *deps.Env);
  limit.finish();
  return o;
}

outcome::Outcome callResultTool(const Node& args, const ToolCallDeps& deps) {
  ArgValues v;
  if (auto bad = decodeArgs(kResultTool, args, kResultArgs, &v)) {
    return argumentError("result", *bad);
  }
  auto wait = v.Ints.find("wait_seconds");
  int64_t waitSec = wait == v.Ints.end() ? 0 : wait->second;
  if (auto bad = checkWait("result", waitSec, "0 表示只取一次")) return *bad;
  jobs::ResultSettings s;
  s.Ticker = v.Strings["ticker"];
  s.JobID = v.Strings["job_id"];
  s.Debug = deps.Debug;
  // A wait reads the running job again, with the command line's intervals,
  // until it ends or wait_seconds have passed.
  s.Wait = waitSec > 0;
  s.WaitTimeoutSec = waitSec;
  s.Stop = deps.Stop;
  s.Words = service::Surface::Tool;
  s.Progress = deps.Progress;
  if (deps.Clock != nullptr) s.Clock = deps.Clock;
  return jobs::resultCommand(s, deps.Server, *deps.Env);
}

std::map<std::string, Value> toolResultMembers(const outcome::Outcome& o) {
  std::string text = outcome::jsonDocument(o);
  // Every --json output is one JSON object; should one ever not be, the
  // host still gets a document its schema allows.
  if (!platform::json::Valid(text)) text = outcome::kEncodeFailedDocument;
  return {
      {"content", Value::Array({Value::Object({{"type", "text"}, {"text", text}})})},
      {"structuredContent", Value::Raw(text)},
      {"isError", o.ExitCode() != 0},
  };
}

namespace {

// Passes the document on as the content of a JSON string, the quotes left
// out; a final line feed is held back and dropped at the end.
class QuotingWriter : public platform::Writer {
 public:
  explicit QuotingWriter(platform::Writer& w) : w_(w) {}
  void Write(std::string_view text) override {
    if (text.empty()) return;
    std::string quoted =
        platform::json::Quote(text.back() == '\n' ? text.substr(0, text.size() - 1) : text);
    std::string_view inner(quoted);
    inner = inner.substr(1, inner.size() - 2);
    if (heldNewline_) w_.Write("\\n");
    w_.Write(inner);
    heldNewline_ = text.back() == '\n';
  }

 private:
  platform::Writer& w_;
  bool heldNewline_ = false;
};

// Passes the indented document on as one line: every line feed goes, with
// the indentation after it. Inside a JSON string a line feed is always
// escaped, so each one is layout.
class JoiningWriter : public platform::Writer {
 public:
  explicit JoiningWriter(platform::Writer& w) : w_(w) {}
  void Write(std::string_view text) override {
    std::string joined;
    joined.reserve(text.size());
    for (char c : text) {
      if (c == '\n') {
        indent_ = true;
      } else if (!(indent_ && c == ' ')) {
        indent_ = false;
        joined.push_back(c);
      }
    }
    w_.Write(joined);
  }

 private:
  platform::Writer& w_;
  bool indent_ = false;
};

// Whether o's --json document is JSON; only a result whose fragments are
// not is written as it came.
bool documentIsJSON(const outcome::Outcome& o) {
  const auto* r = std::get_if<outcome::ResultDocument>(&o.Doc);
  if (r == nullptr) return true;
  const int depth = platform::json::kMaxDepth - 1;
  return (r->Evidences.empty() || platform::json::Valid(r->Evidences, depth)) &&
         (r->Stats.empty() || platform::json::Valid(r->Stats, depth));
}

}  // namespace

void writeToolResult(platform::Writer& w, const outcome::Outcome& o,
                     std::string_view extraMembers) {
  const bool isError = o.ExitCode() != 0;
  w.Write("{\"content\":[{\"text\":\"");
  platform::StringWriter discard;
  if (documentIsJSON(o)) {
    QuotingWriter quoted(w);
    (void)outcome::printOutcome(o, quoted, discard, true);
    w.Write(std::string("\",\"type\":\"text\"}],\"isError\":") + (isError ? "true" : "false") +
            ",\"structuredContent\":");
    JoiningWriter joined(w);
    (void)outcome::printOutcome(o, joined, discard, true);
  } else {
    QuotingWriter quoted(w);
    quoted.Write(outcome::kEncodeFailedDocument);
    w.Write(std::string("\",\"type\":\"text\"}],\"isError\":") + (isError ? "true" : "false") +
            ",\"structuredContent\":" + outcome::kEncodeFailedDocument);
  }
  w.Write(std::string(extraMembers) + "}");
}

}  // namespace velmar::mcp
