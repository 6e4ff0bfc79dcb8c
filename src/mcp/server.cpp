// The MCP server's protocol loop: reads JSON-RPC lines, answers initialize,
// server/discover, ping and tools/list at once, hands each tools/call to the
// call pool and the tasks extension's requests to the task table. A request
// with the stateless revision's _meta is answered in that revision's shape;
// one without it as after initialize.
#include "mcp/server.h"

#include <chrono>
#include <map>
#include <memory>

#include "jobs/follow.h"
#include "jobs/journal_call.h"
#include "jobs/progress.h"
#include "mcp/call_pool.h"
#include "mcp/era.h"
#include "mcp/jsonrpc.h"
#include "mcp/task_methods.h"
#include "mcp/tool_call.h"
#include "mcp/tools.h"
#include "outcome/sanitize.h"
#include "platform/json/json.h"
#include "platform/strings.h"
#include "query/kept_fragments.h"

namespace velmar::mcp {

using platform::json::Document;
using platform::json::Node;
using platform::json::Value;

namespace {

constexpr const char* kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr const char* kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

// How long the end of the input waits for cancelled calls to wind up.
constexpr auto kShutdownGrace = std::chrono::seconds(3);

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(platform::Writer& out, platform::Writer& err, const platform::Environment& env,
         std::string server, std::string version, service::DebugTrace debug,
         const platform::Clock& clock)
      : err_(err),
        env_(env),
        server_(std::move(server)),
        version_(std::move(version)),
        debug_(debug),
        clock_(clock),
        out_(std::make_shared<Output>(out, err)),
        pool_(std::make_shared<CallPool>(callLimit(), taskLimit())),
        tasks_(std::make_shared<Tasks>(
            out_, pool_, clock,
            TaskReads{.Server = server_, .Env = &env, .Debug = debug, .Version = version_})) {}

  void handle(std::string_view line) {
    if (line.size() > kMcpMaxLineBytes) {
      return out_->error(
          "null", ErrorCode::ParseError,
          "Parse error: message longer than " + std::to_string(kMcpMaxLineBytes) + " bytes");
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    auto doc = Document::Parse(line);
    if (!doc) return out_->error("null", ErrorCode::ParseError, "Parse error");
    const Node& msg = doc->Root();
    if (msg.Kind != platform::json::Kind::Object)
      return out_->error("null", ErrorCode::InvalidRequest, "Invalid Request");
    const Node* id = member(msg, "id");
    const Node* method = member(msg, "method");
    const Node* params = member(msg, "params");
    const Node* version = member(msg, "jsonrpc");
    std::string idText = tokenText(id);
    bool idBad = id != nullptr && idText.empty();
    if (idText.empty()) idText = "null";
    // A response from the host: this server sends no requests, so none is awaited.
    if (method == nullptr && id != nullptr &&
        (member(msg, "result") != nullptr || member(msg, "error") != nullptr)) {
      return;
    }
    bool paramsBad = params != nullptr && params->Kind != platform::json::Kind::Object &&
                     params->Kind != platform::json::Kind::Array;
    if (version == nullptr || version->Kind != platform::json::Kind::String ||
        version->Text != "2.0" || method == nullptr ||
        method->Kind != platform::json::Kind::String || idBad || paramsBad) {
      return out_->error(idText, ErrorCode::InvalidRequest, "Invalid Request");
    }
    static const Node kNoParams;
    const Node& p = params ? *params : kNoParams;
    if (id == nullptr) return notification(method->Text, p);
    request(idText, method->Text, p);
  }

  // Stops every running stream and waits a little for the calls to end. Their
  // answers still go out: a host that wrote its requests and closed its end
  // may be reading on.
  void shutdown() { pool_->shutdown(kShutdownGrace, err_); }

 private:
  using Members = std::map<std::string, Value>;

  void reply(const std::string& id, Members result, const Era& era) {
    out_->result(id, shaped(std::move(result), era, version_));
  }

  void notification(const std::string& method, const Node& params) {
    if (method != "notifications/cancelled") return;  // initialized and the rest need nothing
    pool_->cancel(tokenText(member(params, "requestId")));
  }

  void request(const std::string& id, const std::string& method, const Node& params) {
    Era era;
    const Node* meta = member(params, "_meta");
    if (const Node* v = meta ? member(*meta, kVersionKey) : nullptr) {
      if (v->Kind != platform::json::Kind::String || v->Text != kMcpModernRevision) {
        std::string requested =
            v->Kind == platform::json::Kind::String ? v->Text : std::string(v->Raw);
        return out_->error(
            id, ErrorCode::UnsupportedVersion, "Unsupported protocol version",
            Value::Object({{"supported", mcpSupportedVersions()}, {"requested", requested}}));
      }
      era.Modern = true;
      const Node* caps = member(*meta, kCapabilitiesKey);
      const Node* ext = caps ? member(*caps, "extensions") : nullptr;
      era.Tasks = ext != nullptr && member(*ext, kTasksExtension) != nullptr;
    }
    if (pool_->inFlight(id)) {
      return out_->error(id, ErrorCode::InvalidRequest,
                         "Invalid Request: id " + id + " is still in flight");
    }
    if (method == "initialize") {
      const Node* v = member(params, "protocolVersion");
      return out_->result(
          id, mcpInitializeResult(v && v->Kind == platform::json::Kind::String ? v->Text : "",
                                  version_));
    }
    if (method == "server/discover") return reply(id, mcpDiscoverResult(), Era{true, false});
    if (method == "ping") return reply(id, {}, era);
    if (method == "tools/list") return reply(id, mcpToolList(), era);
    if (method == "tools/call") return toolsCall(id, params, era);
    if (era.Modern && method.rfind("tasks/", 0) == 0) {
      return tasks_->request(id, method, params, era);
    }
    out_->error(id, ErrorCode::MethodNotFound, "Method not found: " + method);
  }

  void toolsCall(const std::string& id, const Node& params, const Era& era) {
    const Node* name = member(params, "name");
    if (name == nullptr || name->Kind != platform::json::Kind::String) {
      return out_->error(id, ErrorCode::InvalidParams, "Invalid params: name must be a string");
    }
    if (name->Text != kQueryTool && name->Text != kResultTool) {
      return out_->error(id, ErrorCode::InvalidParams, "Unknown tool: " + name->Text);
    }
    const Node* args = member(params, "arguments");
    std::string argsText = "{}";
    std::string ticker;
    if (args != nullptr && args->Kind != platform::json::Kind::Null) {
      if (args->Kind != platform::json::Kind::Object) {
        return out_->error(id, ErrorCode::InvalidParams,
                           "Invalid params: arguments must be an object");
      }
      argsText = std::string(args->Raw);
      const Node* t = member(*args, "ticker");
      if (t && t->Kind == platform::json::Kind::String) ticker = platform::TrimSpace(t->Text);
    }
    const Node* meta = member(params, "_meta");
    std::string token = meta ? tokenText(member(*meta, "progressToken")) : "";
    const bool asTask = era.Tasks && name->Text == kQueryTool;
    auto refused =
        pool_->spawn(id, [self = shared_from_this(), id, tool = name->Text, argsText, token, era,
                          asTask, ticker](const std::shared_ptr<RunningCall>& call) {
          return self->runCall(id, tool, argsText, token, era, asTask, ticker, call);
        });
    if (refused) out_->error(id, refused->Code, refused->Message);
  }

  CallPool::Answer runCall(const std::string& id, const std::string& tool,
                           const std::string& argsText, const std::string& token, const Era& era,
                           bool asTask, const std::string& ticker,
                           const std::shared_ptr<RunningCall>& call) {
    ToolCallDeps deps;
    deps.Env = &env_;
    deps.Server = server_;
    deps.Stop = &call->Stop;
    deps.Debug = debug_;
    deps.Budget = budget_;
    deps.StreamToEnd = asTask;
    deps.Clock = &clock_;
    CallProgress progress(*this, id, call, token, era, asTask, ticker);
    deps.Progress = &progress;
    auto doc = Document::Parse(argsText);  // checked when the request was read
    // The journal knows the jobs of these calls as it knows the commands'.
    std::string question;
    if (const Node* q = member(doc->Root(), "question");
        q != nullptr && q->Kind == platform::json::Kind::String) {
      question = q->Text;
    }
    jobs::CallJournal journal(env_, debug_,
                              {.Ticker = ticker, .Question = question, .Server = server_},
                              &progress, clock_);
    if (tool == kQueryTool) deps.Progress = &journal;
    auto o = std::make_shared<const outcome::Outcome>(
        tool == kQueryTool ? callQueryTool(doc->Root(), deps) : callResultTool(doc->Root(), deps));
    journal.End(*o);
    if (LocalTask* task = progress.task()) tasks_->streamEnded(*task, o);
    // The result is written as it is printed, never held whole.
    return [out = out_, id, o, extra = shapedMembers(era, version_)] {
      out->streamResult(id, [&](platform::Writer& w) { writeToolResult(w, *o, extra); });
    };
  }

  // The progress of one call's query, handed on to the host: as progress
  // notifications when the call asked for them with a token, and onto the
  // call's task once it has become one. Runs on the call's thread.
  class CallProgress : public jobs::ProgressSink {
   public:
    CallProgress(Server& s, const std::string& id, const std::shared_ptr<RunningCall>& call,
                 const std::string& token, const Era& era, bool asTask, const std::string& ticker)
        : s_(s), id_(id), call_(call), token_(token), era_(era), asTask_(asTask), ticker_(ticker) {}

    void Report(const jobs::Progress& p) override {
      switch (p.What) {
        case jobs::Progress::Kind::Accepted:
          job_ = std::string(p.JobID);
          if (asTask_) {
            task_ = s_.tasks_->becomeTask(id_, call_, ticker_, job_, era_);
            return;
          }
          if (!token_.empty()) notify("服务端已受理，job_id " + outcome::SanitizeDetail(job_));
          return;
        case jobs::Progress::Kind::Phase:
        case jobs::Progress::Kind::Evidence:
        case jobs::Progress::Kind::Waiting:
          return step(p);
        case jobs::Progress::Kind::Recovering:
          return;
      }
    }

    // The task the call has become, or null.
    LocalTask* task() const { return task_.get(); }

   private:
    // A phase, a kept fragment or a poll of a wait; its text is made only
    // for a notification.
    void step(const jobs::Progress& p) {
      if (task_) return s_.tasks_->track(*task_, p);  // a task reports through tasks/get
      if (job_.empty() && !p.JobID.empty()) job_ = std::string(p.JobID);
      if (token_.empty()) return;
      std::string message = p.What == jobs::Progress::Kind::Evidence
                                ? "evidence: " + std::to_string(p.Evidences)
                            : p.What == jobs::Progress::Kind::Waiting ? jobs::WaitPhase(p).Release()
                                                                      : p.Phase.Str();
      if (!job_.empty()) message += "（job_id " + outcome::SanitizeDetail(job_) + "）";
      notify(message);
    }
    // Once the job is known every notification also carries its id as
    // data, so that a host need not read it out of the message.
    void notify(const std::string& message) {
      std::map<std::string, Value> params{
          {"progressToken", Value::Raw(token_)}, {"progress", ++sent_}, {"message", message}};
      if (!job_.empty()) params["_meta"] = Value::Object({{kJobIDMetaKey, job_}});
      s_.out_->notify("notifications/progress", Value::Object(std::move(params)));
    }

    Server& s_;
    const std::string& id_;
    const std::shared_ptr<RunningCall>& call_;
    const std::string& token_;
    const Era& era_;
    bool asTask_;
    const std::string& ticker_;
    std::string job_;                  // the job id once the stream named it
    std::shared_ptr<LocalTask> task_;  // once the call has become a task
    int64_t sent_ = 0;                 // progress notifications sent so far
  };

  platform::Writer& err_;
  const platform::Environment& env_;
  std::string server_;
  std::string version_;
  service::DebugTrace debug_;
  const platform::Clock& clock_;
  // Evidence kept by all calls together: a part of the process's budget,
  // which the job records the calls read draw from as well.
  std::shared_ptr<platform::MemoryBudget> budget_ = std::make_shared<platform::MemoryBudget>(
      query::kFragmentBudgetBytes, platform::ProcessBudget());
  std::shared_ptr<Output> out_;
  std::shared_ptr<CallPool> pool_;
  std::shared_ptr<Tasks> tasks_;
};

}  // namespace

int ServeMcp(platform::LineReader& in, platform::Writer& out, platform::Writer& err,
             const platform::Environment& env, const std::string& server,
             const std::string& version, service::DebugTrace debug, const platform::Clock* clock) {
  // Shared with the call threads, which may outlive this function by the
  // grace period's end; out, err, env and clock belong to the process.
  auto s = std::make_shared<Server>(out, err, env, server, version, debug,
                                    clock != nullptr ? *clock : platform::MonotonicClock());
  in.Limit(kMcpMaxLineBytes);
  std::string line;
  while (in.ReadLine(&line)) s->handle(line);
  s->shutdown();
  return 0;
}

}  // namespace velmar::mcp
