// The MCP tool calls: arguments decoded with the command line's rules and
// texts, the command run for its outcome, and the wait limit that lets a
// long query return while its job runs on.
#include "cmd/mcp_call.h"

#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "cmd/classify.h"
#include "cmd/envelope.h"
#include "cmd/mcp_tools.h"
#include "cmd/printer.h"
#include "cmd/query.h"
#include "cmd/result.h"
#include "cmd/setup.h"
#include "cmd/wait_limit.h"
#include "platform/clock.h"
#include "platform/quote.h"
#include "platform/writer.h"

namespace velmar::cmd {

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
  const char* Name;   // the argument's name
  const char* Label;  // how the command line names it in its errors
  bool Flag;          // Label is a flag ("... for \"--ticker\" flag: ...")
  ArgType Type;
};

const std::vector<ArgSpec> kQueryArgs = {
    {"ticker", "--ticker", true, ArgType::String},
    {"question", "question", false, ArgType::String},
    {"asof", "--asof", true, ArgType::String},
    {"range", "--range", true, ArgType::String},
    {"strict", "--strict", true, ArgType::Bool},
    {"dial_timeout", "--dial-timeout", true, ArgType::Int},
    {"idle_timeout", "--idle-timeout", true, ArgType::Int},
    {"wait_seconds", "wait_seconds", false, ArgType::Int},
};

const std::vector<ArgSpec> kResultArgs = {
    {"ticker", "--ticker", true, ArgType::String},
    {"job_id", "job_id", false, ArgType::String},
};

struct ArgValues {
  std::map<std::string, std::string> Strings;
  std::map<std::string, int64_t> Ints;
  std::map<std::string, bool> Bools;
};

std::string invalidArg(const Node& n, const ArgSpec& arg, const std::string& why) {
  std::string shown = n.Kind == Kind::String ? n.Text : std::string(n.Raw);
  return "invalid argument " + platform::Quote(shown) + " for " + platform::Quote(arg.Label) +
         (arg.Flag ? " flag: " : ": ") + why;
}

// Fills v from the arguments in document order; the first fault comes back
// as the command-line parser would word it. Null counts as absent.
std::optional<std::string> decodeArgs(const Node& args, const std::vector<ArgSpec>& known,
                                      ArgValues* v) {
  for (const auto& [name, n] : args.Members) {
    const ArgSpec* arg = nullptr;
    for (const auto& s : known) {
      if (name == s.Name) arg = &s;
    }
    if (arg == nullptr) {
      std::string dashed = name;
      for (char& c : dashed) {
        if (c == '_') c = '-';
      }
      return "unknown flag: --" + dashed;
    }
    if (n.Kind == Kind::Null) continue;
    switch (arg->Type) {
      case ArgType::String:
        if (n.Kind != Kind::String) return invalidArg(n, *arg, "not a string");
        v->Strings[name] = n.Text;
        break;
      case ArgType::Bool:
        if (n.Kind != Kind::Bool) {
          return invalidArg(n, *arg, "not a boolean (true or false)");
        }
        v->Bools[name] = n.Boolean;
        break;
      case ArgType::Int: {
        if (n.Kind != Kind::Number) return invalidArg(n, *arg, "not a decimal integer");
        int64_t x = 0;
        const char* end = n.Text.data() + n.Text.size();
        auto [p, ec] = std::from_chars(n.Text.data(), end, x);
        if (ec == std::errc::result_out_of_range) {
          return invalidArg(n, *arg, "out of the 64-bit integer range");
        }
        if (ec != std::errc() || p != end) return invalidArg(n, *arg, "not a decimal integer");
        v->Ints[name] = x;
        break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Outcome callQueryTool(const Node& args, const ToolCallDeps& deps) {
  ArgValues v;
  if (auto bad = decodeArgs(args, kQueryArgs, &v)) return usageError("query", *bad);
  if (v.Strings.count("question") == 0) {
    return usageError("query", "accepts 1 arg(s), received 0");
  }
  auto intOr = [&v](const char* name, int64_t def) {
    auto it = v.Ints.find(name);
    return it == v.Ints.end() ? def : it->second;
  };
  int64_t waitSec = intOr("wait_seconds", kDefaultWaitSeconds);
  if (auto bad = checkSeconds("query", "wait_seconds", waitSec, true,
                              "wait_seconds 必须为非负整数秒（0 表示等到查询结束）。")) {
    return *bad;
  }
  client::Cancellation own;
  client::Cancellation& stop = deps.Stop ? *deps.Stop : own;
  WaitLimit limit(stop, waitSec, platform::MonotonicClock());
  DiscardWriter err;
  QueryDeps q;
  q.Err = &err;
  q.Ticker = v.Strings["ticker"];
  q.Question = v.Strings["question"];
  q.Asof = v.Strings["asof"];
  q.Range = v.Strings["range"];
  q.Strict = v.Bools["strict"];
  q.DialSec = intOr("dial_timeout", kDefaultDialSeconds);
  q.IdleSec = intOr("idle_timeout", kDefaultIdleSeconds);
  q.Stop = &stop;
  q.Budget = deps.Budget;
  q.OnProgress = deps.OnProgress;
  q.OnJobID = [&limit](const std::string&) { limit.jobKnown(); };
  q.StoppedWaiting = limit.fired();
  Outcome o = queryCommand(std::move(q), deps.Server, *deps.Env);
  limit.finish();
  return o;
}

Outcome callResultTool(const Node& args, const ToolCallDeps& deps) {
  ArgValues v;
  if (auto bad = decodeArgs(args, kResultArgs, &v)) return usageError("result", *bad);
  if (v.Strings.count("job_id") == 0) {
    return usageError("result", "accepts 1 arg(s), received 0");
  }
  return resultCommand(v.Strings["ticker"], v.Strings["job_id"], deps.Server, *deps.Env);
}

Value toolResult(const Outcome& o) {
  std::string text = jsonDocument(o);
  // Every --json output is one JSON object; should one ever not be, the
  // host still gets a document its schema allows.
  if (!platform::json::Valid(text)) text = kEncodeFailedDocument;
  return Value::Object({
      {"content", Value::Array({Value::Object({{"type", "text"}, {"text", text}})})},
      {"structuredContent", Value::Raw(text)},
      {"isError", o.ExitCode() != 0},
  });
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
bool documentIsJSON(const Outcome& o) {
  const auto* r = std::get_if<ResultDocument>(&o.Doc);
  if (r == nullptr) return true;
  const int depth = platform::json::kMaxDepth - 1;
  return (r->Evidences.empty() || platform::json::Valid(r->Evidences, depth)) &&
         (r->Stats.empty() || platform::json::Valid(r->Stats, depth));
}

}  // namespace

void writeToolResponse(platform::Writer& w, const std::string& id, const Outcome& o) {
  const bool isError = o.ExitCode() != 0;
  w.Write("{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"");
  platform::StringWriter discard;
  if (documentIsJSON(o)) {
    QuotingWriter quoted(w);
    (void)printOutcome(o, quoted, discard, true);
    w.Write(std::string("\",\"type\":\"text\"}],\"isError\":") + (isError ? "true" : "false") +
            ",\"structuredContent\":");
    JoiningWriter joined(w);
    (void)printOutcome(o, joined, discard, true);
  } else {
    QuotingWriter quoted(w);
    quoted.Write(kEncodeFailedDocument);
    w.Write(std::string("\",\"type\":\"text\"}],\"isError\":") + (isError ? "true" : "false") +
            ",\"structuredContent\":" + kEncodeFailedDocument);
  }
  w.Write("}}\n");
}

}  // namespace velmar::cmd
