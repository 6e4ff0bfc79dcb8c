// The mcp command: velmar as an MCP server on stdio.
#include "cmd/commands.h"
#include "cmd/root.h"
#include "mcp/server.h"

namespace velmar::cmd {

// Builds the mcp command, whose Run handler connects the process's streams, environment, server
// flag, version and debug trace to ServeMcp and returns its result as the exit code. The protocol
// itself is handled there.
std::unique_ptr<platform::cli::Command> newMcpCommand(const Globals& g) {
  auto c = std::make_unique<platform::cli::Command>();
  c->Use = "mcp";
  c->Short = "以 MCP 服务器（stdio）向 agent 宿主提供 query/result 工具";
  c->Long =
      "经 stdio 提供 Model Context Protocol 服务（无握手的 2026-07-28，及以 initialize\n"
      "握手的 2025-11-25 / 2025-06-18）：\n"
      "工具 velmar_query（流式检索，进度以 notifications/progress 推送，可取消，\n"
      "wait_seconds 到时返回仍在运行的部分结果）与 velmar_result（按 job_id 取结果）。\n"
      "结果文档与 --json 下的 query/result 输出一致；stdout 只走协议消息，stderr 为诊断。\n"
      "每次调用按命令行规则读取共享凭据与服务端地址（--server / VELMAR_SERVER_URL / 默认）。\n"
      "声明 io.modelcontextprotocol/tasks 扩展的宿主得到任务：tasks/get 在任何进程中可查。\n"
      "宿主配置示例：command \"velmar\"，args [\"mcp\"]。stdin 关闭即退出。";
  c->ExactArgs = 0;
  c->Example =
      "velmar mcp\n"
      "velmar --server https://corpus.example mcp\n"
      "velmar --debug mcp 2>velmar-mcp.log";
  c->Run = [g](const platform::cli::Invocation& inv, platform::Writer& out, platform::Writer& err) {
    // Stands in when Globals has no input reader, giving the server an empty input. It is declared
    // in this scope because in may refer to it until ServeMcp returns.
    platform::StringLineReader none("");
    platform::LineReader& in = g.In ? *g.In : none;
    return mcp::ServeMcp(in, out, err, *g.Env, serverFlag(inv), Version(), debugTrace(inv, g, err));
  };
  return c;
}

}  // namespace velmar::cmd
