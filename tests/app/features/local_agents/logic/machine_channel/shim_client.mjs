// Drives the installed helper script through the MCP SDK's stdio client, the way a coding tool
// does, and prints one JSON line per step for the test to read.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { createInterface } from "node:readline";

const [shim, discovery] = process.argv.slice(2);
const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const transport = new StdioClientTransport({
  command: process.execPath,
  args: [shim, "--agent", "codex", "--name", "Codex box"],
  env: { ...process.env, HALVORN_DISCOVERY: discovery },
});
const client = new Client({ name: "machine-channel-test", version: "1.0.0" });
await client.connect(transport);
const tools = await client.listTools();
out({ step: "tools", names: tools.tools.map((t) => t.name) });
const asked = await client.callTool({ name: "ask", arguments: { question: "Deploy now?", options: ["Yes", "Later"] } });
out({ step: "ask", content: asked.content, isError: asked.isError ?? false });
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  const next = await client.callTool({ name: "notify", arguments: { text: "checking in" } });
  out({ step: "notify", content: next.content });
  break;
}
await client.close();
process.exit(0);
