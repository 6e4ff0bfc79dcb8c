// Drives `velmar mcp` with the official 2026-07-28 client, the way a modern
// agent host does. Modes:
//   pin    versionNegotiation pinned to 2026-07-28, then a query;
//   auto   versionNegotiation "auto" (discover probe, legacy fallback), then a query;
//   tasks  the Tasks extension's requester session: a task-backed query
//          settled by polling tasks/get.
// Prints what it saw as one JSON object for the test to check.
import { Client } from "@modelcontextprotocol/client";
import { StdioClientTransport } from "@modelcontextprotocol/client/stdio";
import {
  createTaskSessionFromClient,
  resultFromTaskOutcome,
} from "@modelcontextprotocol/ext-tasks/client";

const [mode, binary, server, argsJSON] = process.argv.slice(2);
const args = JSON.parse(argsJSON);
const VERSION = "2026-07-28";
const clientInfo = { name: "velmar-sdk-modern", version: "1.0.0" };

// A stdio transport with a side door: requests sent through dispatch() go
// out on the same pipe under ids of their own, and their responses come back
// to the caller instead of the SDK client. Every message is logged.
class TappedTransport {
  constructor(inner) {
    this.inner = inner;
    this.pending = new Map();
    this.next = 0;
    this.log = [];
    this.dispatch = (request) =>
      new Promise((resolve) => {
        const id = `raw-${++this.next}`;
        this.pending.set(id, resolve);
        const message = { ...request, jsonrpc: "2.0", id };
        this.log.push({ out: message });
        this.inner.send(message);
      });
  }
  async start() {
    this.inner.onmessage = (m, extra) => {
      this.log.push({ in: m });
      const waiting = m.id !== undefined && !("method" in m) && this.pending.get(m.id);
      if (waiting) {
        this.pending.delete(m.id);
        waiting("error" in m ? { kind: "error", error: m.error } : { kind: "result", result: m.result });
        return;
      }
      this.onmessage?.(m, extra);
    };
    this.inner.onclose = () => this.onclose?.();
    this.inner.onerror = (e) => this.onerror?.(e);
    await this.inner.start();
  }
  send(message, options) {
    this.log.push({ out: message });
    return this.inner.send(message, options);
  }
  close() {
    return this.inner.close();
  }
}

const stdio = new StdioClientTransport({
  command: binary,
  args: ["--server", server, "mcp"],
  env: process.env,
  stderr: "pipe",
});
const transport = new TappedTransport(stdio);
const negotiation = mode === "auto" ? "auto" : { pin: VERSION };
const client = new Client(clientInfo, { versionNegotiation: { mode: negotiation } });
await client.connect(transport);

const seen = {
  version: client.getNegotiatedProtocolVersion(),
  era: client.getProtocolEra(),
  serverCapabilities: client.getServerCapabilities(),
  tools: (await client.listTools()).tools.map((t) => t.name),
};

if (mode === "tasks") {
  const session = createTaskSessionFromClient(client, {
    endpointId: "velmar-e2e",
    rawDispatch: transport.dispatch,
    v2RequestFraming: { protocolVersion: VERSION, clientInfo, clientCapabilities: {} },
  });
  try {
    const execution = await session.callTool("velmar_query", args);
    seen.kind = execution.kind;
    const statuses = [];
    const { outcome } = await execution.settle({
      onEvent: (e) => {
        if (e.type === "task") statuses.push(e.task.status);
      },
    });
    seen.statuses = statuses;
    seen.outcomeStatus = outcome.status;
    seen.result = resultFromTaskOutcome(outcome);
  } finally {
    await session.close();
  }
} else {
  seen.result = await client.callTool({ name: "velmar_query", arguments: args });
}
seen.wire = transport.log;
await client.close();
process.stdout.write(JSON.stringify(seen) + "\n");
