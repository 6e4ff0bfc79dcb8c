// The MCP tool calls: arguments decoded and checked in the tools' own words,
// the command run for its outcome, the wait limit that lets a long query
// return while its job runs on, and the repeated read of a running job.
#include "mcp/tool_call.h"

#include <map>
#include <optional>
#include <variant>

#include "jobs/result.h"
#include "mcp/tools.h"
#include "mcp/wait_limit.h"
#include "operations/query.h"
#include "operations/result.h"
#include "outcome/envelope.h"
#include "outcome/failures.h"
#include "outcome/printer.h"
#include "platform/clock.h"
#include "platform/writer.h"
#include "query/query.h"

namespace velmar::mcp {

using platform::json::Node;
using platform::json::Value;

namespace {

// Diagnostics of a call have no reader: stdout carries only the protocol and
// a call's progress travels as notifications.
class DiscardWriter : public platform::Writer {
 public:
  void Write(std::string_view) override {}
};

// How long a query call's answer may take once its wait is over: the fetch
// of the job that the answer is made from.
constexpr std::chrono::milliseconds kAnswerTime{1000};

outcome::AgentError argumentError(const std::string& command, const std::string& fault) {
  return outcome::BadRequest(command, "工具参数错误：" + fault + "。修正参数后重试。");
}

}  // namespace

namespace {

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
  auto decoded = operations::ToolValues(operations::QueryParams(), kQueryTool, args);
  if (auto* bad = std::get_if<std::string>(&decoded)) return argumentError("query", *bad);
  const auto& v = std::get<operations::Values>(decoded);
  auto checked = operations::CheckQuery(v);
  if (auto* bad = std::get_if<outcome::AgentError>(&checked)) return *bad;
  const int64_t waitSec = v.Int("wait_seconds");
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
                                       : service::SecondsToMs(waitSec) + kAnswerTime,
      clock);
  WaitLimit limit(wait, deadline, kAnswerTime);
  DiscardWriter err;
  query::QueryDeps q;
  q.Err = &err;
  q.Input = std::move(std::get<query::QueryInput>(checked));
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
  q.Input.Follow = true;
  q.Clock = &clock;
  outcome::Outcome o = operations::QueryCommand(std::move(q), deps.Server, *deps.Env);
  limit.finish();
  return o;
}

outcome::Outcome callResultTool(const Node& args, const ToolCallDeps& deps) {
  auto decoded = operations::ToolValues(operations::ResultParams(), kResultTool, args);
  if (auto* bad = std::get_if<std::string>(&decoded)) return argumentError("result", *bad);
  auto checked = operations::CheckResult(std::get<operations::Values>(decoded));
  if (auto* bad = std::get_if<outcome::AgentError>(&checked)) return *bad;
  jobs::ResultSettings s;
  // A wait reads the running job again, with the command line's intervals,
  // until it ends or wait_seconds have passed.
  s.Input = std::move(std::get<jobs::ResultInput>(checked));
  s.Debug = deps.Debug;
  s.Stop = deps.Stop;
  s.Words = service::Surface::Tool;
  s.Progress = deps.Progress;
  if (deps.Clock != nullptr) s.Clock = deps.Clock;
  return jobs::ResultCommand(s, deps.Server, *deps.Env);
}

std::map<std::string, Value> toolResultMembers(const outcome::Outcome& o) {
  std::string text = outcome::JsonDocument(o);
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
    (void)outcome::PrintOutcome(o, quoted, discard, true);
    w.Write(std::string("\",\"type\":\"text\"}],\"isError\":") + (isError ? "true" : "false") +
            ",\"structuredContent\":");
    JoiningWriter joined(w);
    (void)outcome::PrintOutcome(o, joined, discard, true);
  } else {
    QuotingWriter quoted(w);
    quoted.Write(outcome::kEncodeFailedDocument);
    w.Write(std::string("\",\"type\":\"text\"}],\"isError\":") + (isError ? "true" : "false") +
            ",\"structuredContent\":" + outcome::kEncodeFailedDocument);
  }
  w.Write(std::string(extraMembers) + "}");
}

}  // namespace velmar::mcp
