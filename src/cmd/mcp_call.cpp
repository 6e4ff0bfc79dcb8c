// The MCP tool calls: arguments decoded with the command line's rules and
// texts, the command run with a string writer for stdout under --json, and
// the wait limit that lets a long query return while its job runs on.
#include "cmd/mcp_call.h"

#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include "cmd/sanitize.h"
#include "cmd/envelope.h"
#include "cmd/mcp_tools.h"
#include "cmd/query.h"
#include "cmd/result.h"
#include "cmd/wait_limit.h"
#include "platform/clock.h"
#include "platform/quote.h"
#include "platform/writer.h"

namespace velmar::cmd {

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
  const char* name;   // the argument's name
  const char* label;  // how the command line names it in its errors
  bool flag;          // label is a flag ("... for \"--ticker\" flag: ...")
  ArgType type;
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
  std::map<std::string, std::string> strings;
  std::map<std::string, int64_t> ints;
  std::map<std::string, bool> bools;
};

std::string invalidArg(const Node& n, const ArgSpec& arg, const std::string& why) {
  std::string shown = n.kind == Node::Kind::String ? n.text : std::string(n.raw);
  return "invalid argument " + platform::Quote(shown) + " for " + platform::Quote(arg.label) +
         (arg.flag ? " flag: " : ": ") + why;
}

// Fills v from the arguments in document order; the first fault comes back
// as the command-line parser would word it. Null counts as absent.
std::optional<std::string> decodeArgs(const Node& args, const std::vector<ArgSpec>& known,
                                      ArgValues* v) {
  for (const auto& [name, n] : args.members) {
    const ArgSpec* arg = nullptr;
    for (const auto& s : known) {
      if (name == s.name) arg = &s;
    }
    if (arg == nullptr) {
      std::string dashed = name;
      for (char& c : dashed) {
        if (c == '_') c = '-';
      }
      return "unknown flag: --" + dashed;
    }
    if (n.kind == Node::Kind::Null) continue;
    switch (arg->type) {
      case ArgType::String:
        if (n.kind != Node::Kind::String) return invalidArg(n, *arg, "not a string");
        v->strings[name] = n.text;
        break;
      case ArgType::Bool:
        if (n.kind != Node::Kind::Bool) {
          return invalidArg(n, *arg, "not a boolean (true or false)");
        }
        v->bools[name] = n.boolean;
        break;
      case ArgType::Int: {
        if (n.kind != Node::Kind::Number) return invalidArg(n, *arg, "not a decimal integer");
        int64_t x = 0;
        const char* end = n.text.data() + n.text.size();
        auto [p, ec] = std::from_chars(n.text.data(), end, x);
        if (ec == std::errc::result_out_of_range) {
          return invalidArg(n, *arg, "out of the 64-bit integer range");
        }
        if (ec != std::errc() || p != end) return invalidArg(n, *arg, "not a decimal integer");
        v->ints[name] = x;
        break;
      }
    }
  }
  return std::nullopt;
}

ToolOutcome badRequest(platform::StringWriter& out, const std::string& command,
                       const std::string& instruction) {
  DiscardWriter err;
  int code = emitBadRequest(out, err, true, command, instruction);
  return {code, out.Text()};
}

ToolOutcome usageError(platform::StringWriter& out, const std::string& command,
                       const std::string& parserError) {
  return badRequest(out, command,
                    "命令用法错误：" + SanitizeDetail(parserError) + " 修正参数后重试。");
}

}  // namespace

ToolOutcome callQueryTool(const Node& args, const ToolCallDeps& deps) {
  platform::StringWriter out;
  ArgValues v;
  if (auto bad = decodeArgs(args, kQueryArgs, &v)) return usageError(out, "query", *bad);
  if (v.strings.count("question") == 0) {
    return usageError(out, "query", "accepts 1 arg(s), received 0");
  }
  auto intOr = [&v](const char* name, int64_t def) {
    auto it = v.ints.find(name);
    return it == v.ints.end() ? def : it->second;
  };
  int64_t waitSec = intOr("wait_seconds", kDefaultWaitSeconds);
  if (waitSec < 0) {
    return badRequest(out, "query", "wait_seconds 必须为非负整数秒（0 表示等到查询结束）。");
  }
  client::Cancellation own;
  client::Cancellation& stop = deps.stop ? *deps.stop : own;
  WaitLimit limit(stop, waitSec, platform::MonotonicClock());
  DiscardWriter err;
  QueryDeps q;
  q.out = &out;
  q.err = &err;
  q.jsonMode = true;
  q.ticker = v.strings["ticker"];
  q.question = v.strings["question"];
  q.asof = v.strings["asof"];
  q.rangeStr = v.strings["range"];
  q.strict = v.bools["strict"];
  q.dialSec = intOr("dial_timeout", 30);
  q.idleSec = intOr("idle_timeout", 60);
  q.stop = &stop;
  q.onProgress = deps.onProgress;
  q.onJobID = [&limit](const std::string&) { limit.jobKnown(); };
  q.stoppedWaiting = limit.fired();
  int code = queryCommand(std::move(q), deps.server, *deps.env);
  limit.finish();
  return {code, out.Text()};
}

ToolOutcome callResultTool(const Node& args, const ToolCallDeps& deps) {
  platform::StringWriter out;
  ArgValues v;
  if (auto bad = decodeArgs(args, kResultArgs, &v)) return usageError(out, "result", *bad);
  if (v.strings.count("job_id") == 0) {
    return usageError(out, "result", "accepts 1 arg(s), received 0");
  }
  DiscardWriter err;
  int code = resultCommand(out, err, true, v.strings["ticker"], v.strings["job_id"], deps.server,
                           *deps.env);
  return {code, out.Text()};
}

Value toolResult(const ToolOutcome& o) {
  std::string text = o.document;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Every --json output is one JSON object; should one ever not be, the
  // host still gets a document its schema allows.
  if (!platform::json::Valid(text))
    text = R"({"error":"output_encode_failed","recoverable":false})";
  return Value::Object({
      {"content", Value::Array({Value::Object({{"type", "text"}, {"text", text}})})},
      {"structuredContent", Value::Raw(text)},
      {"isError", o.code != 0},
  });
}

}  // namespace velmar::cmd
