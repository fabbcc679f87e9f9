// An independent MCP client against the loopback tool server: the official SDK's Streamable
// HTTP transport with the bearer header. Initializes, lists the tools, calls the ones named on
// the command line and prints one JSON line with what it saw; a client without the header
// must be turned away.
//
//   node interop_client.mjs <url> <token> <tool>[=<json arguments>] ...
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [url, token, ...calls] = process.argv.slice(2);
const report = { calls: [] };

const connect = async (authorization) => {
  const headers = authorization ? { Authorization: authorization } : {};
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  const client = new Client({ name: "halvorn-interop", version: "1.0.0" }, { capabilities: {} });
  await client.connect(transport);
  return client;
};

try {
  const client = await connect(`Bearer ${token}`);
  report.server = client.getServerVersion();
  report.protocol = client.transport?.protocolVersion ?? null;
  const listing = await client.listTools();
  report.tools = listing.tools;
  for (const call of calls) {
    const eq = call.indexOf("=");
    const name = eq < 0 ? call : call.slice(0, eq);
    const args = eq < 0 ? {} : JSON.parse(call.slice(eq + 1));
    const result = await client.callTool({ name, arguments: args });
    report.calls.push({ name, isError: result.isError ?? false, text: result.content?.[0]?.text ?? null });
  }
  await client.close();
} catch (e) {
  report.error = String(e?.message ?? e);
}

try {
  const stranger = await connect("");
  await stranger.close();
  report.unauthenticated = "accepted";
} catch (e) {
  report.unauthenticated = e?.code ?? String(e?.message ?? e);
}

process.stdout.write(JSON.stringify(report) + "\n");
process.exit(report.error ? 1 : 0);
