// The MCP server's self-description: initialize answer and tool list. The
// input schemas come from the operations' parameter tables; the output
// schema is kept as JSON text, which reads like what a host receives.
#include "mcp/tools.h"

#include "operations/query.h"
#include "operations/result.h"

namespace velmar::mcp {

using platform::json::Value;

namespace {

// Both mcpInitializeResult and mcpDiscoverResult hand out this text, so it has to suit hosts that
// open with a handshake and stateless ones alike. The default wait, the revision date and the
// extension's name are spelled out in the prose instead of being taken from the constants in
// tools.h, so a change to one of those has to be repeated here by hand.
constexpr const char* kInstructions =
    "velmar 在某股票代码（ticker）的投研语料库中做 agentic 检索，返回证据清单与运行统计。"
    "用 velmar_query 提问（通常 1-3 分钟，进度以 notifications/progress 推送）；"
    "若 wait_seconds（默认 50 秒）内未结束，调用先返回 status 为 running 的部分结果，"
    "之后用 velmar_result（ticker + job_id）取完整结果，勿重跑原查询。"
    "失败时 isError 为 true，structuredContent 为与 `velmar --json` 相同的错误信封，"
    "按其 instruction 与 resume_command 行事。"
    "声明 io.modelcontextprotocol/tasks 扩展的宿主（协议 2026-07-28）在服务端受理 job "
    "后即得到任务，"
    "以 tasks/get 轮询至 completed，其 result 即 velmar_result 的结果；任务 id 在任何 velmar mcp "
    "进程中都可查询。";

// The wait rule and its exception for tasks belong together: a host that declares the extension
// gets a task and wait_seconds is ignored, while any other host may get a "running" document with
// isError false. The status, job_id and resume_command named here are also keys of kOutput, so
// renaming one means changing both.
constexpr const char* kQueryDescription =
    "在某 ticker 的语料库中做 agentic 检索（弱检索+强推理），流式返回证据清单与运行统计；"
    "与 `velmar --json query` 行为及输出文档一致。"
    "进度：请求带 _meta.progressToken 时，每个阶段与每条证据各推送一条 notifications/progress。"
    "等待：最多等 wait_seconds 秒（默认 50，0 表示一直等到查询结束）；"
    "到时查询尚未结束则停止等待并返回 status 为 \"running\" 的文档（job_id、已收证据、"
    "resume_command，isError 为 false）——job 仍在服务端运行，稍后用 velmar_result "
    "以同一 ticker 与该 job_id 取完整结果，勿重跑原查询。job_id 未知前会一直等待。"
    "断流时自动按 job_id 恢复，失败则返回已收证据与续取命令；"
    "宿主声明 io.modelcontextprotocol/tasks 扩展时，服务端受理 job 即返回任务（忽略 "
    "wait_seconds），"
    "以 tasks/get 轮询结果；"
    "失败时 isError 为 true，structuredContent 为错误信封（command/error/recoverable/"
    "resume_command/instruction）。";

// The default wait of 0 is stated as prose, while the number in the input schema comes from the
// parameter table; the two have to be kept equal by hand.
constexpr const char* kResultDescription =
    "按 job_id 取一次 query 的完整结果（断流恢复或 velmar_query 等待超时后的另一半）；"
    "与 `velmar --json result` 行为及输出文档一致。completed→完整结果；"
    "running→isError 为 false、status 为 \"running\" 的文档（job_id、ticker、已有证据及条数"
    "partial、已等秒数 waited_seconds、instruction 中的下一步），稍后再以同样参数调用；"
    "aborted/error→附部分证据；未知 job_id→not_found。"
    "wait_seconds（默认 0，只取一次）：job 仍在运行时每隔数秒再取，直到结束或等满该秒数。";

// Every document either tool returns: the result, the still-running and the
// partial result, the stream error, the terminal job, the error envelope and
// the fixed encode failure. Known keys are typed; evidences and stats are the
// service's own and pass as they come.
constexpr const char* kOutput = R"({
  "type": "object",
  "properties": {
    "command": {"type": "string", "description": "失败的命令：query 或 result"},
    "error": {"type": "string", "description": "错误类别，如 bad_request、network、stream_disconnected"},
    "recoverable": {"type": "boolean", "description": "重试或执行 resume_command 是否可能有用"},
    "resume_command": {"type": ["string", "null"], "description": "续取结果的完整命令行"},
    "instruction": {"type": "string", "description": "下一步该做什么"},
    "job_id": {"type": "string", "description": "服务端 job 标识"},
    "status": {"type": "string", "description": "job 状态；running 表示仍在运行、稍后用 velmar_result 取"},
    "message": {"type": "string", "description": "服务端给出的错误信息"},
    "partial": {"type": "integer", "description": "已收部分证据条数"},
    "ticker": {"type": "string", "description": "job 所属股票代码（仍在运行的文档）"},
    "waited_seconds": {"type": "integer", "description": "本次调用已等待的秒数（仍在运行的文档）"},
    "evidences": {
      "type": "array",
      "description": "证据清单（服务端原样）",
      "items": {
        "type": "object",
        "properties": {
          "id": {"type": "integer", "description": "证据编号；0 或缺省表示无"},
          "quote": {"type": "string", "description": "引文，可跨多行"},
          "docId": {"type": "string", "description": "来源文档 id"},
          "title": {"type": "string", "description": "来源文档标题"},
          "canonicalUrl": {"type": "string", "description": "来源链接，可为空"},
          "lineRange": {"type": "array", "items": {"type": "integer"},
                        "description": "引文在来源中的行号：首末行或单行"},
          "observedAt": {"type": ["string", "null"], "description": "内容的观测时间"},
          "evidenceTier": {"type": "string", "description": "证据层级标签，如 L1"},
          "context": {"type": "string", "description": "一行上下文，可为空"}
        }
      }
    },
    "stats": {
      "type": "object",
      "description": "运行统计（服务端原样）",
      "properties": {
        "toolCalls": {"type": "integer", "description": "检索 agent 的工具调用次数"},
        "llmCalls": {"type": "integer", "description": "agent 的语言模型轮次"},
        "elapsedMs": {"type": "integer", "description": "运行时长（毫秒）"},
        "searchTools": {"type": "array", "items": {"type": "string"},
                        "description": "用到的检索工具名"},
        "embeddingUnavailable": {"type": "boolean",
                                 "description": "向量检索不可用、只用了 BM25"}
      }
    }
  },
  "anyOf": [
    {"title": "结果", "required": ["job_id", "evidences", "stats"]},
    {"title": "仍在运行（不是错误）",
     "properties": {"status": {"const": "running"}},
     "required": ["status", "job_id", "evidences", "partial", "instruction"]},
    {"title": "错误信封、部分结果、流错误或终态 job", "required": ["error", "recoverable"]}
  ]
})";

// Both tools only read the corpus service; a result fetched twice is the
// same job read twice, while a query asked twice starts a second job.
Value annotations(bool idempotent) {
  std::map<std::string, Value> a = {{"readOnlyHint", true}, {"openWorldHint", true}};
  // The hint is left out, not set to false, when a repeated call has a further effect; MCP reads a
  // missing idempotentHint as false.
  if (idempotent) a["idempotentHint"] = true;
  return Value::Object(std::move(a));
}

// Builds one entry of the tools/list array. Both tools share kOutput, which therefore has to admit
// the documents of either; it goes in as raw JSON text, so it must stay well-formed by itself. The
// input schema is taken by value and moved into the entry.
Value tool(const char* name, const char* title, const char* description, Value input,
           bool idempotent) {
  return Value::Object({
      {"name", name},
      {"title", title},
      {"description", description},
      {"inputSchema", std::move(input)},
      {"outputSchema", Value::Raw(kOutput)},
      {"annotations", annotations(idempotent)},
  });
}

// Used for server/discover alone: mcpInitializeResult writes its own capabilities without the
// tasks extension, so hosts that shake hands are not told of it. An empty object declares a
// capability without options; leaving the key out would mean it is not supported.
Value capabilities() {
  return Value::Object({{"tools", Value::Object({})},
                        {"extensions", Value::Object({{kTasksExtension, Value::Object({})}})}});
}

}  // namespace

Value mcpInitializeResult(const std::string& requested, const std::string& version) {
  // An exact string match decides. A request for 2025-06-18 is answered with 2025-06-18, but one
  // for 2026-07-28 gets 2025-11-25, because the stateless revision has no handshake and is
  // deliberately not among those known here. An empty or unknown revision gets 2025-11-25 too,
  // leaving it to the client whether to go on.
  bool known = requested == kMcpLatestRevision || requested == kMcpOlderRevision;
  return Value::Object({
      {"protocolVersion", known ? requested : kMcpLatestRevision},
      {"capabilities", Value::Object({{"tools", Value::Object({})}})},
      {"serverInfo", Value::Object({{"name", "velmar"}, {"version", version}})},
      {"instructions", kInstructions},
  });
}

// A new revision has to be added here and, if it opens with initialize, to the comparison in
// mcpInitializeResult as well.
Value mcpSupportedVersions() {
  return Value::Array({kMcpModernRevision, kMcpLatestRevision, kMcpOlderRevision});
}

// Returned as a map, not a finished Value, so that the caller can still add the members common to
// stateless results. Nothing in it depends on who asks, which is what lets cacheScope be "public".
std::map<std::string, Value> mcpDiscoverResult() {
  return {
      {"supportedVersions", mcpSupportedVersions()},
      {"capabilities", capabilities()},
      {"instructions", kInstructions},
      {"ttlMs", kMcpListTtlMs},
      {"cacheScope", "public"},
  };
}

// The schemas are built from the parameter tables on each call, so a changed row shows up without
// an edit here. The last argument of tool() is the idempotent flag: false for the query, true for
// the result. The order of the tools is held by the array, since the map around it sorts its own
// keys.
std::map<std::string, Value> mcpToolList() {
  return {
      {"tools", Value::Array({
                    tool(kQueryTool, "投研语料检索", kQueryDescription,
                         operations::InputSchema(operations::QueryParams()), false),
                    tool(kResultTool, "取查询结果", kResultDescription,
                         operations::InputSchema(operations::ResultParams()), true),
                })},
      {"ttlMs", kMcpListTtlMs},
      {"cacheScope", "public"},
  };
}

}  // namespace velmar::mcp
