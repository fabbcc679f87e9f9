// The stand-in "claude"'s MCP client: the official SDK's Streamable HTTP client with the URL and
// header of the turn's --mcp-config, as Claude Code loads an "http" server. Lists the tools,
// calls the given ones in order and prints one JSON line: {"tools", "calls": [{"name",
// "isError", "text"}]} or {"error"}.
//
//   node mcp_client.mjs <url> <authorization> '<[{"name", "arguments"}]>'
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, authorization, callsText] = process.argv.slice(2);
const report = { tools: [], calls: [] };
try {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: authorization } },
  });
  const client = new Client({ name: "claude-stand-in", version: "2.1.3" }, { capabilities: {} });
  await client.connect(transport);
  report.tools = (await client.listTools()).tools.map((t) => t.name);
  for (const call of JSON.parse(callsText ?? "[]")) {
    const result = await client.callTool({ name: call.name, arguments: call.arguments ?? {} }, undefined, { timeout: 600000 });
    report.calls.push({ name: call.name, isError: result.isError ?? false, text: result.content?.[0]?.text ?? null });
  }
  await client.close();
} catch (e) {
  report.error = String(e?.message ?? e);
}
process.stdout.write(JSON.stringify(report) + "\n");
process.exit(report.error ? 1 : 0);
