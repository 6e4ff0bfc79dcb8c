// The MCP server's protocol loop: reads JSON-RPC lines, answers initialize,
// server/discover, ping and tools/list at once, runs each tools/call and
// each task read from the service on a thread of its own, and writes every
// message as one line under one lock. A request with the stateless
// revision's _meta is answered in that revision's shape; one without it as
// after initialize.
#include "mcp/server.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "client/cancellation.h"
#include "mcp/task.h"
#include "mcp/tool_call.h"
#include "mcp/tools.h"
#include "platform/json/json.h"
#include "platform/strings.h"
#include "query/progress.h"
#include "service/result.h"

namespace velmar::mcp {

using platform::json::Document;
using platform::json::Node;
using platform::json::Value;

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
// Codes of this server's own (the implementation-defined range).
constexpr int kBusy = -32000;
constexpr int kLocalResource = -32001;
// Codes of the stateless revision.
constexpr int kMissingCapability = -32021;
constexpr int kUnsupportedVersion = -32022;

constexpr const char* kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr const char* kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr const char* kServerInfoKey = "io.modelcontextprotocol/serverInfo";

// How long the end of the input waits for cancelled calls to wind up.
constexpr auto kShutdownGrace = std::chrono::seconds(3);

// Calls that may run at once, each on a thread with its own connection; and
// what one of them may hold in descriptors at most (its cancellation pipe,
// sockets and the transfer library's own), beside those the process keeps.
constexpr int64_t kMaxCalls = 16;
constexpr int64_t kFdsPerCall = 8;
constexpr int64_t kReservedFds = 24;

// As many calls as the descriptor limit has room for, at most kMaxCalls; 0
// when it has room for none.
int64_t callLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return kMaxCalls;
  int64_t spare = static_cast<int64_t>(r.rlim_cur) - kReservedFds;
  return std::clamp<int64_t>(spare / kFdsPerCall, 0, kMaxCalls);
}

// Task times are wall-clock times: they are sent to the host.
int64_t wallMillis() { return platform::MonotonicClock().WallMillis(); }

// The member of an object node with exactly this name, or null.
const Node* member(const Node& obj, std::string_view name) {
  if (obj.Kind != platform::json::Kind::Object) return nullptr;
  const Node* found = nullptr;
  for (const auto& [k, v] : obj.Members) {
    if (k == name) found = &v;
  }
  return found;
}

// An id or progress token as its compact JSON text, or "" when it is
// neither a string nor a number.
std::string tokenText(const Node* n) {
  if (n == nullptr ||
      (n->Kind != platform::json::Kind::String && n->Kind != platform::json::Kind::Number))
    return "";
  auto c = platform::json::Compact(n->Raw);
  return c ? *c : "";
}

// How a request speaks: with the stateless revision's _meta, and whether its
// client takes tasks; otherwise as a client that opened with initialize.
struct Era {
  bool Modern = false;
  bool Tasks = false;
};

struct LocalTask;

struct RunningCall {
  client::Cancellation Stop;
  bool Cancelled = false;           // guarded by the server's lock
  std::shared_ptr<LocalTask> Task;  // set once the call has become a task; guarded
};

// A task whose job this process streams, or whose stream the host cancelled.
struct LocalTask {
  TaskRef Ref;
  std::string Phase;
  int64_t Evidences = 0;
  int64_t UpdatedMs = 0;
  bool Cancelled = false;
  std::shared_ptr<RunningCall> Call;  // while the stream runs; null after
};

// What a task's local stream says of it.
std::string streamMessage(const LocalTask& t) {
  return "阶段：" + (t.Phase.empty() ? std::string("已受理") : t.Phase) + "；已收证据 " +
         std::to_string(t.Evidences) + " 条（job_id " + t.Ref.JobID + "）。";
}

std::string cancelledMessage(const TaskRef& ref) {
  return "已停止本进程对该 job 的流式接收；服务端 job 可能仍在运行，可用 velmar_result（ticker=" +
         ref.Ticker + "，job_id=" + ref.JobID + "）取其结果。";
}

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(platform::Writer& out, platform::Writer& err, const platform::Environment& env,
         std::string server, std::string version, service::DebugTrace debug)
      : out_(out),
        err_(err),
        env_(env),
        server_(std::move(server)),
        version_(std::move(version)),
        debug_(debug),
        maxCalls_(callLimit()) {}

  void handle(std::string_view line) {
    if (line.size() > kMcpMaxLineBytes) {
      return fail(
          "null", kParseError,
          "Parse error: message longer than " + std::to_string(kMcpMaxLineBytes) + " bytes");
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;
    auto doc = Document::Parse(line);
    if (!doc) return fail("null", kParseError, "Parse error");
    const Node& msg = doc->Root();
    if (msg.Kind != platform::json::Kind::Object)
      return fail("null", kInvalidRequest, "Invalid Request");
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
      return fail(idText, kInvalidRequest, "Invalid Request");
    }
    static const Node kNoParams;
    const Node& p = params ? *params : kNoParams;
    if (id == nullptr) return notification(method->Text, p);
    request(idText, method->Text, p);
  }

  // Stops every running stream and waits a little for the calls to end. Their
  // answers still go out: a host that wrote its requests and closed its end
  // may be reading on. Calls that end in time are joined, so that none is
  // still tearing its thread down when the process exits; the rest are left
  // to the exit.
  void shutdown() {
    std::unique_lock<std::mutex> lock(mu_);
    for (auto& [id, call] : calls_) call->Stop.Cancel();
    for (auto& [id, task] : tasks_) {
      if (task->Call) task->Call->Stop.Cancel();
    }
    const bool ended = idle_.wait_for(lock, kShutdownGrace, [this] { return running_ == 0; });
    if (!ended) {
      err_.Write("[velmar] mcp: " + std::to_string(running_) + " 个调用未及时结束，直接退出\n");
    }
    std::vector<std::thread> threads = std::move(threads_);
    lock.unlock();
    for (auto& t : threads) {
      if (ended) {
        t.join();
      } else {
        t.detach();
      }
    }
  }

 private:
  using Members = std::map<std::string, Value>;

  void send(const Value& msg) {
    auto text = platform::json::Encode(msg);
    if (!text) {
      err_.Write("[velmar] mcp: 消息编码失败：" + text.error().Message() + "\n");
      return;
    }
    std::lock_guard<std::mutex> lock(outMu_);
    out_.Write(*text + "\n");
  }

  static Value resultMessage(const std::string& id, Value result) {
    return Value::Object(
        {{"jsonrpc", "2.0"}, {"id", Value::Raw(id)}, {"result", std::move(result)}});
  }

  static Value errorMessage(const std::string& id, int code, const std::string& message,
                            std::optional<Value> data = std::nullopt) {
    Members error = {{"code", code}, {"message", message}};
    if (data) error["data"] = std::move(*data);
    return Value::Object(
        {{"jsonrpc", "2.0"}, {"id", Value::Raw(id)}, {"error", Value::Object(std::move(error))}});
  }

  // A result as the request's era has it: a stateless one says what kind of
  // result it is and names the server.
  Value serverMeta() const {
    return Value::Object(
        {{kServerInfoKey, Value::Object({{"name", "velmar"}, {"version", version_}})}});
  }

  Value shaped(Members result, const Era& era) const {
    if (era.Modern) {
      result.emplace("resultType", "complete");
      result["_meta"] = serverMeta();
    }
    return Value::Object(std::move(result));
  }

  // The members shaped() adds, as JSON text after a comma each; empty for a
  // legacy request.
  std::string shapedMembers(const Era& era) const {
    if (!era.Modern) return "";
    auto meta = platform::json::Encode(serverMeta());
    return ",\"_meta\":" + (meta ? *meta : std::string("{}")) + ",\"resultType\":\"complete\"";
  }

  void reply(const std::string& id, Members result, const Era& era) {
    send(resultMessage(id, shaped(std::move(result), era)));
  }

  void fail(const std::string& id, int code, const std::string& message,
            std::optional<Value> data = std::nullopt) {
    send(errorMessage(id, code, message, std::move(data)));
  }

  void notification(const std::string& method, const Node& params) {
    if (method != "notifications/cancelled") return;  // initialized and the rest need nothing
    std::string id = tokenText(member(params, "requestId"));
    std::lock_guard<std::mutex> lock(mu_);
    auto it = calls_.find(id);
    if (it == calls_.end()) return;  // already answered, or never known
    it->second->Cancelled = true;
    it->second->Stop.Cancel();
  }

  void request(const std::string& id, const std::string& method, const Node& params) {
    Era era;
    const Node* meta = member(params, "_meta");
    if (const Node* v = meta ? member(*meta, kVersionKey) : nullptr) {
      if (v->Kind != platform::json::Kind::String || v->Text != kMcpModernRevision) {
        std::string requested =
            v->Kind == platform::json::Kind::String ? v->Text : std::string(v->Raw);
        return fail(
            id, kUnsupportedVersion, "Unsupported protocol version",
            Value::Object({{"supported", mcpSupportedVersions()}, {"requested", requested}}));
      }
      era.Modern = true;
      const Node* caps = member(*meta, kCapabilitiesKey);
      const Node* ext = caps ? member(*caps, "extensions") : nullptr;
      era.Tasks = ext != nullptr && member(*ext, kTasksExtension) != nullptr;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (calls_.count(id) != 0) {
        return fail(id, kInvalidRequest, "Invalid Request: id " + id + " is still in flight");
      }
    }
    if (method == "initialize") {
      const Node* v = member(params, "protocolVersion");
      return send(resultMessage(
          id, mcpInitializeResult(v && v->Kind == platform::json::Kind::String ? v->Text : "",
                                  version_)));
    }
    if (method == "server/discover") return reply(id, mcpDiscoverResult(), Era{true, false});
    if (method == "ping") return reply(id, {}, era);
    if (method == "tools/list") return reply(id, mcpToolList(), era);
    if (method == "tools/call") return toolsCall(id, params, era);
    if (era.Modern && method.rfind("tasks/", 0) == 0) return tasksRequest(id, method, params, era);
    fail(id, kMethodNotFound, "Method not found: " + method);
  }

  void toolsCall(const std::string& id, const Node& params, const Era& era) {
    const Node* name = member(params, "name");
    if (name == nullptr || name->Kind != platform::json::Kind::String) {
      return fail(id, kInvalidParams, "Invalid params: name must be a string");
    }
    if (name->Text != kQueryTool && name->Text != kResultTool) {
      return fail(id, kInvalidParams, "Unknown tool: " + name->Text);
    }
    const Node* args = member(params, "arguments");
    std::string argsText = "{}";
    std::string ticker;
    if (args != nullptr && args->Kind != platform::json::Kind::Null) {
      if (args->Kind != platform::json::Kind::Object) {
        return fail(id, kInvalidParams, "Invalid params: arguments must be an object");
      }
      argsText = std::string(args->Raw);
      const Node* t = member(*args, "ticker");
      if (t && t->Kind == platform::json::Kind::String) ticker = platform::TrimSpace(t->Text);
    }
    const Node* meta = member(params, "_meta");
    std::string token = meta ? tokenText(member(*meta, "progressToken")) : "";
    const bool asTask = era.Tasks && name->Text == kQueryTool;
    spawn(id, [self = shared_from_this(), id, tool = name->Text, argsText, token, era, asTask,
               ticker](const std::shared_ptr<RunningCall>& call) {
      return self->runCall(id, tool, argsText, token, era, asTask, ticker, call);
    });
  }

  // Runs work on a thread of its own as the call with this id; what it
  // returns is sent unless the host cancelled the call or it became a task
  // (null: nothing to send).
  // What a call answers with, written under the output lock; empty: nothing.
  using Answer = std::function<void()>;

  // The answer that sends msg.
  Answer answerWith(Value msg) {
    return [self = shared_from_this(), msg = std::move(msg)] { self->send(msg); };
  }

  void spawn(const std::string& id,
             std::function<Answer(const std::shared_ptr<RunningCall>&)> work) {
    if (maxCalls_ == 0) {
      return fail(id, kLocalResource,
                  "Local resource exhausted: the open-file limit leaves no room for a call");
    }
    auto call = std::make_shared<RunningCall>();
    if (call->Stop.WakeFd() < 0) {
      return fail(id, kLocalResource,
                  "Local resource exhausted: no file descriptor left; retry once calls have "
                  "ended");
    }
    std::unique_lock<std::mutex> lock(mu_);
    joinFinished();
    if (running_ >= maxCalls_) {
      lock.unlock();
      return fail(id, kBusy,
                  "Server busy: " + std::to_string(maxCalls_) +
                      " calls are in flight; retry once one has been answered");
    }
    calls_[id] = call;
    running_++;
    try {
      threads_.emplace_back([self = shared_from_this(), id, call, work = std::move(work)] {
        self->finish(id, call, work(call));
      });
    } catch (const std::system_error&) {
      calls_.erase(id);
      running_--;
      lock.unlock();
      fail(id, kLocalResource,
           "Local resource exhausted: no thread could be started; retry once calls have ended");
    }
  }

  void finish(const std::string& id, const std::shared_ptr<RunningCall>& call,
              const Answer& answer) {
    bool silent = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = calls_.find(id);
      if (it != calls_.end() && it->second == call) calls_.erase(it);
      silent = call->Cancelled || call->Task != nullptr;
      if (std::shared_ptr<LocalTask> task = std::move(call->Task)) {
        task->Call.reset();
        // Ended here: from now on the task is read from the service, unless
        // the host cancelled it here.
        if (!task->Cancelled) tasks_.erase(encodeTaskId(task->Ref));
      }
    }
    if (!silent && answer) answer();
    std::lock_guard<std::mutex> lock(mu_);
    running_--;
    finished_.push_back(std::this_thread::get_id());
    idle_.notify_all();
  }

  // Joins the threads of the calls that have ended; each has at most its
  // return left to run. Called with mu_ held.
  void joinFinished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      auto done = std::find(finished_.begin(), finished_.end(), it->get_id());
      if (done == finished_.end()) {
        ++it;
        continue;
      }
      finished_.erase(done);
      it->join();
      it = threads_.erase(it);
    }
  }

  Answer runCall(const std::string& id, const std::string& tool, const std::string& argsText,
                 const std::string& token, const Era& era, bool asTask, const std::string& ticker,
                 const std::shared_ptr<RunningCall>& call) {
    ToolCallDeps deps;
    deps.Env = &env_;
    deps.Server = server_;
    deps.Stop = &call->Stop;
    deps.Debug = debug_;
    deps.Budget = budget_;
    deps.StreamToEnd = asTask;
    CallProgress progress(*this, id, call, token, era, asTask, ticker);
    deps.Progress = &progress;
    auto doc = Document::Parse(argsText);  // checked when the request was read
    auto o = std::make_shared<const outcome::Outcome>(
        tool == kQueryTool ? callQueryTool(doc->Root(), deps) : callResultTool(doc->Root(), deps));
    // The result is written as it is printed, never held whole.
    return [self = shared_from_this(), id, o, extra = shapedMembers(era)] {
      std::lock_guard<std::mutex> lock(self->outMu_);
      writeToolResponse(self->out_, id, *o, extra);
    };
  }

  // Answers the call with a task for its job, which it streams on.
  void becomeTask(const std::string& id, const std::shared_ptr<RunningCall>& call,
                  const TaskRef& ref, const Era& era) {
    auto task = std::make_shared<LocalTask>();
    task->Ref = ref;
    task->UpdatedMs = ref.CreatedMs;
    task->Call = call;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (call->Cancelled) return;  // the host gave up on the call first
      tasks_[encodeTaskId(ref)] = task;
      call->Task = task;
      calls_.erase(id);
    }
    Members m = taskMembers(ref, "working", streamMessage(*task), ref.CreatedMs);
    m["resultType"] = "task";
    reply(id, std::move(m), era);
  }

  // Notes a step of the query on the call's task; false when the call is no
  // task (yet).
  bool trackTask(const std::shared_ptr<RunningCall>& call, const query::Progress& p) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!call->Task) return false;
    LocalTask& t = *call->Task;
    if (p.What == query::Progress::Kind::Evidence) {
      t.Evidences = static_cast<int64_t>(p.Evidences);
    } else {
      t.Phase = std::string(p.Phase);
    }
    t.UpdatedMs = wallMillis();
    return true;
  }

  // The progress of one call's query, handed on to the host: as progress
  // notifications when the call asked for them with a token, and onto the
  // call's task once it has become one. Runs on the call's thread.
  class CallProgress : public query::ProgressSink {
   public:
    CallProgress(Server& s, const std::string& id, const std::shared_ptr<RunningCall>& call,
                 const std::string& token, const Era& era, bool asTask, const std::string& ticker)
        : s_(s), id_(id), call_(call), token_(token), era_(era), asTask_(asTask), ticker_(ticker) {}

    void Report(const query::Progress& p) override {
      switch (p.What) {
        case query::Progress::Kind::Accepted:
          job_ = std::string(p.JobID);
          if (asTask_) return s_.becomeTask(id_, call_, TaskRef{ticker_, job_, wallMillis()}, era_);
          if (!token_.empty()) notify("服务端已受理，job_id " + job_);
          return;
        case query::Progress::Kind::Phase:
          return step(p, std::string(p.Phase));
        case query::Progress::Kind::Evidence:
          return step(p, "evidence: " + std::to_string(p.Evidences));
        case query::Progress::Kind::Recovering:
          return;
      }
    }

   private:
    void step(const query::Progress& p, const std::string& message) {
      if (s_.trackTask(call_, p)) return;  // a task reports through tasks/get
      if (token_.empty()) return;
      notify(job_.empty() ? message : message + "（job_id " + job_ + "）");
    }
    void notify(const std::string& message) {
      s_.send(Value::Object({{"jsonrpc", "2.0"},
                             {"method", "notifications/progress"},
                             {"params", Value::Object({{"progressToken", Value::Raw(token_)},
                                                       {"progress", ++sent_},
                                                       {"message", message}})}}));
    }

    Server& s_;
    const std::string& id_;
    const std::shared_ptr<RunningCall>& call_;
    const std::string& token_;
    const Era& era_;
    bool asTask_;
    const std::string& ticker_;
    std::string job_;   // the job id once the stream named it
    int64_t sent_ = 0;  // progress notifications sent so far
  };

  void tasksRequest(const std::string& id, const std::string& method, const Node& params,
                    const Era& era) {
    if (method != "tasks/get" && method != "tasks/cancel" && method != "tasks/update") {
      return fail(id, kMethodNotFound, "Method not found: " + method);
    }
    if (!era.Tasks) {
      return fail(
          id, kMissingCapability, "Missing required client capability",
          Value::Object({{"requiredCapabilities",
                          Value::Object({{"extensions", Value::Object({{kTasksExtension,
                                                                        Value::Object({})}})}})}}));
    }
    const Node* taskId = member(params, "taskId");
    std::optional<TaskRef> ref;
    if (taskId && taskId->Kind == platform::json::Kind::String) ref = decodeTaskId(taskId->Text);
    if (!ref) return fail(id, kInvalidParams, "Failed to retrieve task: Task not found");
    if (method == "tasks/update") {
      return fail(id, kInvalidParams, "Task never requires input: there is nothing to update");
    }
    std::unique_lock<std::mutex> lock(mu_);
    auto it = tasks_.find(taskId->Text);
    std::shared_ptr<LocalTask> local = it == tasks_.end() ? nullptr : it->second;
    if (method == "tasks/cancel") {
      // Only a stream of this process can be stopped; the service's job runs
      // on regardless, and a task streamed elsewhere is left to its process.
      if (local && local->Call && !local->Cancelled) {
        local->Cancelled = true;
        local->UpdatedMs = wallMillis();
        local->Call->Stop.Cancel();
      }
      lock.unlock();
      return reply(id, {}, era);
    }
    if (local) {
      Members m =
          local->Cancelled
              ? taskMembers(local->Ref, "cancelled", cancelledMessage(local->Ref), local->UpdatedMs)
              : taskMembers(local->Ref, "working", streamMessage(*local), local->UpdatedMs);
      lock.unlock();
      return reply(id, std::move(m), era);
    }
    lock.unlock();
    spawn(id, [self = shared_from_this(), id, ref = *ref,
               era](const std::shared_ptr<RunningCall>&) {
      service::ResultSettings read;
      read.Ticker = ref.Ticker;
      read.JobID = ref.JobID;
      read.Debug = self->debug_;
      TaskView v = taskFromJob(service::resultCommand(read, self->server_, self->env_));
      if (v.Code != 0) {
        return self->answerWith(errorMessage(id, v.Code, v.ErrorMessage, std::move(v.ErrorData)));
      }
      Members m = taskMembers(ref, v.Status, v.StatusMessage, wallMillis());
      // The tool result inside is shaped like the velmar_result call's own.
      if (v.Result) m["result"] = self->shaped(std::move(*v.Result), era);
      return self->answerWith(resultMessage(id, self->shaped(std::move(m), era)));
    });
  }

  platform::Writer& out_;
  platform::Writer& err_;
  const platform::Environment& env_;
  std::string server_;
  std::string version_;
  service::DebugTrace debug_;
  const int64_t maxCalls_;
  // Evidence kept by all calls together.
  std::shared_ptr<query::FragmentBudget> budget_ =
      std::make_shared<query::FragmentBudget>(query::kFragmentBudgetBytes);
  std::mutex outMu_;  // one message at a time on stdout
  std::mutex mu_;     // the calls' and tasks' bookkeeping below and what they point to
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<RunningCall>> calls_;  // by request id
  std::map<std::string, std::shared_ptr<LocalTask>> tasks_;    // by task id
  int64_t running_ = 0;
  std::vector<std::thread> threads_;       // of the calls not yet joined
  std::vector<std::thread::id> finished_;  // of those that have ended
};

}  // namespace

int serveMcp(platform::LineReader& in, platform::Writer& out, platform::Writer& err,
             const platform::Environment& env, const std::string& server,
             const std::string& version, service::DebugTrace debug) {
  // Shared with the call threads, which may outlive this function by the
  // grace period's end; out, err and env belong to the process.
  auto s = std::make_shared<Server>(out, err, env, server, version, debug);
  in.Limit(kMcpMaxLineBytes);
  std::string line;
  while (in.ReadLine(&line)) s->handle(line);
  s->shutdown();
  return 0;
}

}  // namespace velmar::mcp
