// Loads one MCP server of the stand-in harness's profile the way the harness does: the SDK's
// Streamable HTTP client with the profile's URL and header. Reads requests from standard input
// ({"id", "call", "arguments"} or {"id", "list": true}) and writes one JSON line per answer and
// per event ({"event": "connected" | "listed" | "error", ...}).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { ToolListChangedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";
import { createInterface } from "node:readline";

const [url, authorization] = process.argv.slice(2);
const out = (o) => process.stdout.write(JSON.stringify(o) + "\n");
const names = (listing) => listing.tools.map((t) => t.name);
const transport = new StreamableHTTPClientTransport(new URL(url), {
  requestInit: { headers: { Authorization: authorization } },
});
const client = new Client({ name: "dsh-stand-in", version: "0.9.1" }, { capabilities: {} });
client.setNotificationHandler(ToolListChangedNotificationSchema, async () => {
  try {
    out({ event: "listed", tools: names(await client.listTools()) });
  } catch (e) {
    out({ event: "error", where: "relist", message: String(e?.message ?? e) });
  }
});
try {
  await client.connect(transport);
  out({ event: "connected", tools: names(await client.listTools()) });
} catch (e) {
  out({ event: "error", where: "connect", message: String(e?.message ?? e) });
}
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  let request;
  try {
    request = JSON.parse(line);
  } catch {
    continue;
  }
  const answer = async () => {
    try {
      if (request.list) return { id: request.id, tools: names(await client.listTools()) };
      if (request.notify) {
        await transport.send({ jsonrpc: "2.0", method: request.notify });
        return { id: request.id, notified: true };
      }
      const result = await client.callTool({ name: request.call, arguments: request.arguments ?? {} }, undefined, { timeout: 600000 });
      return { id: request.id, result };
    } catch (e) {
      return { id: request.id, error: String(e?.message ?? e), code: e?.code ?? null };
    }
  };
  answer().then(out);
}
await client.close();
process.exit(0);
