// Drives `velmar mcp` with the official MCP TypeScript SDK client, the way an
// agent host does: connect over stdio, list the tools, run a query with a
// progress handler, cancel a second query, fetch a result by job id. Prints
// what it saw as one JSON object for the test to check.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [binary, server, hangingTicker, jobID] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: binary,
  args: ["--server", server, "mcp"],
  env: process.env,
  stderr: "pipe",
});
const client = new Client({ name: "velmar-sdk-check", version: "1.0.0" });
await client.connect(transport);

const seen = {
  serverVersion: client.getServerVersion(),
  tools: (await client.listTools()).tools.map((t) => t.name),
};

const progress = [];
const result = await client.callTool(
  { name: "velmar_query", arguments: { ticker: "AAPL", question: "服务毛利率趋势？" } },
  undefined,
  { onprogress: (p) => progress.push(p) },
);
seen.progress = progress;
seen.result = result;

const abort = new AbortController();
const cancelled = client.callTool(
  { name: "velmar_query", arguments: { ticker: hangingTicker, question: "q", wait_seconds: 0 } },
  undefined,
  { signal: abort.signal, onprogress: () => abort.abort("enough") },
);
try {
  await cancelled;
  seen.cancelled = "answered";
} catch (e) {
  seen.cancelled = String(e);
}

seen.fetched = await client.callTool({
  name: "velmar_result",
  arguments: { ticker: hangingTicker, job_id: jobID },
});
await client.close();
process.stdout.write(JSON.stringify(seen) + "\n");
