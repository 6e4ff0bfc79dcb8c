// The MCP server's protocol loop: reads JSON-RPC lines, answers initialize,
// ping and tools/list at once, runs each tools/call on a thread of its own
// and writes every message as one line under one lock.
#include "cmd/mcp_server.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "client/cancellation.h"
#include "cmd/commands.h"
#include "cmd/mcp_call.h"
#include "cmd/mcp_tools.h"
#include "cmd/root.h"
#include "platform/json/json.h"

namespace velmar::cmd {

using platform::json::Document;
using platform::json::Node;
using platform::json::Value;

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// How long the end of the input waits for cancelled calls to wind up.
constexpr auto kShutdownGrace = std::chrono::seconds(3);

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

struct RunningCall {
  client::Cancellation Stop;
  bool Cancelled = false;  // guarded by the server's lock
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(platform::Writer& out, platform::Writer& err, const platform::Environment& env,
         std::string server)
      : out_(out), err_(err), env_(env), server_(std::move(server)) {}

  void handle(std::string_view line) {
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
  void send(const Value& msg) {
    auto text = platform::json::Encode(msg);
    if (!text) {
      err_.Write("[velmar] mcp: 消息编码失败：" + text.error().Message() + "\n");
      return;
    }
    std::lock_guard<std::mutex> lock(outMu_);
    out_.Write(*text + "\n");
  }

  void reply(const std::string& id, Value result) {
    send(
        Value::Object({{"jsonrpc", "2.0"}, {"id", Value::Raw(id)}, {"result", std::move(result)}}));
  }

  void fail(const std::string& id, int code, const std::string& message) {
    send(Value::Object({{"jsonrpc", "2.0"},
                        {"id", Value::Raw(id)},
                        {"error", Value::Object({{"code", code}, {"message", message}})}}));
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
    if (method == "initialize") {
      const Node* v = member(params, "protocolVersion");
      return reply(id, mcpInitializeResult(
                           v && v->Kind == platform::json::Kind::String ? v->Text : "", Version()));
    }
    if (method == "ping") return reply(id, Value::Object({}));
    if (method == "tools/list") return reply(id, mcpToolList());
    if (method == "tools/call") return toolsCall(id, params);
    fail(id, kMethodNotFound, "Method not found: " + method);
  }

  void toolsCall(const std::string& id, const Node& params) {
    const Node* name = member(params, "name");
    if (name == nullptr || name->Kind != platform::json::Kind::String) {
      return fail(id, kInvalidParams, "Invalid params: name must be a string");
    }
    if (name->Text != kQueryTool && name->Text != kResultTool) {
      return fail(id, kInvalidParams, "Unknown tool: " + name->Text);
    }
    const Node* args = member(params, "arguments");
    std::string argsText = "{}";
    if (args != nullptr && args->Kind != platform::json::Kind::Null) {
      if (args->Kind != platform::json::Kind::Object) {
        return fail(id, kInvalidParams, "Invalid params: arguments must be an object");
      }
      argsText = std::string(args->Raw);
    }
    const Node* meta = member(params, "_meta");
    std::string token = meta ? tokenText(member(*meta, "progressToken")) : "";
    auto call = std::make_shared<RunningCall>();
    std::lock_guard<std::mutex> lock(mu_);
    joinFinished();
    calls_[id] = call;
    running_++;
    threads_.emplace_back([self = shared_from_this(), id, tool = name->Text, argsText, token,
                           call] { self->runCall(id, tool, argsText, token, call); });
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

  void runCall(const std::string& id, const std::string& tool, const std::string& argsText,
               const std::string& token, const std::shared_ptr<RunningCall>& call) {
    ToolCallDeps deps;
    deps.Env = &env_;
    deps.Server = server_;
    deps.Stop = &call->Stop;
    deps.Budget = budget_;
    if (!token.empty()) {
      deps.OnProgress = [this, token, n = int64_t{0}](const std::string& message) mutable {
        send(Value::Object({{"jsonrpc", "2.0"},
                            {"method", "notifications/progress"},
                            {"params", Value::Object({{"progressToken", Value::Raw(token)},
                                                      {"progress", ++n},
                                                      {"message", message}})}}));
      };
    }
    auto doc = Document::Parse(argsText);  // checked when the request was read
    const Outcome o =
        tool == kQueryTool ? callQueryTool(doc->Root(), deps) : callResultTool(doc->Root(), deps);
    bool cancelled = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = calls_.find(id);
      if (it != calls_.end() && it->second == call) calls_.erase(it);
      cancelled = call->Cancelled;
    }
    if (!cancelled) {
      std::lock_guard<std::mutex> lock(outMu_);
      writeToolResponse(out_, id, o);
    }
    std::lock_guard<std::mutex> lock(mu_);
    running_--;
    finished_.push_back(std::this_thread::get_id());
    idle_.notify_all();
  }

  platform::Writer& out_;
  platform::Writer& err_;
  const platform::Environment& env_;
  std::string server_;
  // Evidence kept by all calls together.
  std::shared_ptr<FragmentBudget> budget_ = std::make_shared<FragmentBudget>(kFragmentBudgetBytes);
  std::mutex outMu_;  // one message at a time on stdout
  std::mutex mu_;     // the calls' bookkeeping below and every RunningCall::Cancelled
  std::condition_variable idle_;
  std::map<std::string, std::shared_ptr<RunningCall>> calls_;
  int running_ = 0;
  std::vector<std::thread> threads_;       // of the calls not yet joined
  std::vector<std::thread::id> finished_;  // of those that have ended
};

}  // namespace

int serveMcp(platform::LineReader& in, platform::Writer& out, platform::Writer& err,
             const platform::Environment& env, const std::string& server) {
  // Shared with the call threads, which may outlive this function by the
  // grace period's end; out, err and env belong to the process.
  auto s = std::make_shared<Server>(out, err, env, server);
  std::string line;
  while (in.ReadLine(&line)) s->handle(line);
  s->shutdown();
  return 0;
}

std::unique_ptr<platform::cli::Command> newMcpCommand(const Globals& g) {
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "mcp";
  c->Short = "以 MCP 服务器（stdio）向 agent 宿主提供 query/result 工具";
  c->Long =
      "经 stdio 提供 Model Context Protocol 服务（协议 2025-11-25，兼容 2025-06-18）：\n"
      "工具 velmar_query（流式检索，进度以 notifications/progress 推送，可取消，\n"
      "wait_seconds 到时返回仍在运行的部分结果）与 velmar_result（按 job_id 取结果）。\n"
      "结果文档与 --json 下的 query/result 输出一致；stdout 只走协议消息，stderr 为诊断。\n"
      "每次调用按命令行规则读取共享凭据与服务端地址（--server / VELMAR_SERVER_URL / 默认）。\n"
      "宿主配置示例：command \"velmar\"，args [\"mcp\"]。stdin 关闭即退出。";
  c->ExactArgs = 0;
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    platform::StringLineReader none("");
    platform::LineReader& in = g.In ? *g.In : none;
    return serveMcp(in, out, err, *g.Env, serverFlag(inv));
  };
  return c;
}

}  // namespace velmar::cmd
