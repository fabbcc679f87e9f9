// The stand-in "claude"'s MCP client: the official SDK's Streamable HTTP client with the URL and
// header of the turn's --mcp-config, as Claude Code loads an "http" server. Lists the tools,
// calls the given ones in order and prints one JSON line: {"tools", "calls": [{"name",
// "isError", "text"}], "callMs"} or {"error"}; with a repeat count the calls run that many
// times and only the last round's answers are kept (callMs covers every round).
//
//   node mcp_client.mjs <url> <authorization> '<[{"name", "arguments"}]>' [repeat]
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, authorization, callsText, repeatText] = process.argv.slice(2);
const repeat = Math.max(1, Number(repeatText ?? 1));
const report = { tools: [], calls: [] };
try {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: authorization } },
  });
  const client = new Client({ name: "claude-stand-in", version: "2.1.3" }, { capabilities: {} });
  await client.connect(transport);
  report.tools = (await client.listTools()).tools.map((t) => t.name);
  const calls = JSON.parse(callsText ?? "[]");
  const started = performance.now();
  for (let round = 0; round < repeat; ++round) {
    report.calls = [];
    for (const call of calls) {
      const result = await client.callTool({ name: call.name, arguments: call.arguments ?? {} }, undefined, { timeout: 600000 });
      report.calls.push({ name: call.name, isError: result.isError ?? false, text: result.content?.[0]?.text ?? null });
    }
  }
  report.callMs = performance.now() - started;
  await client.close();
} catch (e) {
  report.error = String(e?.message ?? e);
}
process.stdout.write(JSON.stringify(report) + "\n");
process.exit(report.error ? 1 : 0);
