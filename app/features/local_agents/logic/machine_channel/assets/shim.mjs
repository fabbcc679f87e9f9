#!/usr/bin/env node
// Halvorn partner channel: an MCP stdio server (name "halvorn") that carries a coding session's
// questions and notices to its owner through the Halvorn desktop app's loopback service.
// Self-contained on purpose: it is copied alone, so it needs nothing but Node.js 18 or later.
//
//   node halvorn-shim.mjs --agent <label> --name "<display name>" [--serve <dir> --run "<cmd>"]
//                         [--models "a,b"] [--efforts "x,y"]
//
// Port and token come from machine_channel.json next to this file (or $HALVORN_DISCOVERY);
// they change whenever the app restarts, so the file is read again for every call.

import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";

const here = dirname(fileURLToPath(import.meta.url));
const discoveryFile = process.env.HALVORN_DISCOVERY || join(here, "machine_channel.json");

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith("--")) continue;
    const key = a.slice(2);
    const next = argv[i + 1];
    if (next === undefined || next.startsWith("--")) out[key] = true;
    else { out[key] = next; i++; }
  }
  return out;
}

const args = parseArgs(process.argv.slice(2));
const agent = typeof args.agent === "string" ? args.agent : "";
const list = (v) => (typeof v === "string" ? v.split(",").map((s) => s.trim()).filter(Boolean) : undefined);

let sessionId = "";

function discovery() {
  let raw;
  try {
    raw = readFileSync(discoveryFile, "utf8");
  } catch {
    throw new Error("CHANNEL_OFFLINE: the Halvorn desktop app is not running its device channel on this computer (no " +
      discoveryFile + "). Continue at the terminal.");
  }
  const d = JSON.parse(raw);
  if (!d || typeof d.port !== "number" || typeof d.token !== "string") throw new Error("CHANNEL_OFFLINE: unreadable " + discoveryFile);
  return d;
}

async function call(verb, body) {
  const d = discovery();
  let res;
  try {
    res = await fetch(`http://127.0.0.1:${d.port}/v1/${verb}`, {
      method: "POST",
      headers: { authorization: `Bearer ${d.token}`, "content-type": "application/json" },
      body: JSON.stringify(body),
    });
  } catch (e) {
    throw new Error("CHANNEL_OFFLINE: the Halvorn desktop app did not answer (" + e.message + ").");
  }
  const text = await res.text();
  let json;
  try { json = JSON.parse(text); } catch { json = { error: text }; }
  return { status: res.status, json };
}

async function register() {
  const body = { pid: process.ppid, cwd: process.cwd(), agent };
  if (typeof args.name === "string") body.name = args.name;
  if (process.env.CLAUDECODE) body.host = "claudecode";
  if (process.env.CLAUDE_SESSION_ID) body.host_session_id = process.env.CLAUDE_SESSION_ID;
  if (typeof args.serve === "string") body.serve = args.serve;
  if (typeof args.run === "string") body.run = args.run;
  if (list(args.models)) body.models = list(args.models);
  if (list(args.efforts)) body.efforts = list(args.efforts);
  if (args.skill === true) body.skill = true;
  const { status, json } = await call("session", body);
  if (status !== 200) throw new Error(json.error || `registration failed (${status})`);
  sessionId = json.session_id;
  return json;
}

async function verb(name, body) {
  if (!sessionId) await register();
  let r = await call(name, { ...body, session_id: sessionId, agent, source: typeof args.name === "string" ? args.name : agent });
  if (r.status === 401 || r.json.session_unknown) {
    // The app restarted (new token) or forgot the session: register again and retry once.
    await register();
    r = await call(name, { ...body, session_id: sessionId, agent, source: typeof args.name === "string" ? args.name : agent });
  }
  if (r.status !== 200) throw new Error(r.json.error || `HTTP ${r.status}`);
  return r.json;
}

const str = (description) => ({ type: "string", description });
const tools = [
  { name: "ask", verb: "ask", description: "Ask your partner a question in the Halvorn chat, with 2-4 short options or free-form. Returns at once; the answer arrives later in an OWNER_INBOX block of a tool result.",
    inputSchema: { type: "object", required: ["question"], properties: {
      question: str("the question"), options: { type: "array", items: { type: "string" }, description: "2-4 button labels (each at most ~12 Latin or 6 CJK characters), or omit for free-form" },
      danger_options: { type: "array", items: { type: "integer" }, description: "1-based numbers of options that are destructive" },
      patience_minutes: { type: "integer", description: "minutes to wait for an answer (1-720, default 120)" } } } },
  { name: "notify", verb: "notify", description: "Tell your partner something (a milestone, a handover) in the Halvorn chat.",
    inputSchema: { type: "object", required: ["text"], properties: { text: str("the message") } } },
  { name: "away", verb: "away", description: "Switch this computer's away mode when your partner says they step away (true) or are back (false).",
    inputSchema: { type: "object", required: ["away"], properties: { away: { type: "boolean" } } } },
  { name: "token", verb: "token", description: "Get this identity's own chat token, REST base and media upload URL, to call the chat service directly.",
    inputSchema: { type: "object", properties: {} } },
  { name: "fetch", verb: "fetch", description: "Read the messages this identity received recently in a conversation (in-memory retention of the app).",
    inputSchema: { type: "object", required: ["conversation"], properties: { conversation: str("a cnv_… id"), limit: { type: "integer", description: "1-50, default 20" } } } },
  { name: "send", verb: "send", description: "Send a message (and files) as this identity to a conversation or contact.",
    inputSchema: { type: "object", required: ["to"], properties: { to: str("conversation or user id"), text: str("message text"),
      files: { type: "array", items: { type: "string" } }, mentions: { type: "array", items: { type: "string" } } } } },
  { name: "transcript", verb: "transcript", description: "Ask your partner to let you read a conversation's recent transcript.",
    inputSchema: { type: "object", required: ["conversation"], properties: { conversation: str("a cnv_… id"), days: { type: "integer" } } } },
  { name: "request_prompts", verb: "prompts", description: "Ask your partner to let you view their agents' prompts as files you can edit.",
    inputSchema: { type: "object", properties: {} } },
  { name: "submit_prompts", verb: "prompts/submit", description: "Submit your edited prompt files; every change comes back to your partner for approval.",
    inputSchema: { type: "object", properties: {} } },
];

async function runTool(name, input) {
  const tool = tools.find((t) => t.name === name);
  if (!tool) throw new Error(`no tool ${name}`);
  const reply = await verb(tool.verb, input || {});
  const { inbox, ...rest } = reply;
  const content = [{ type: "text", text: JSON.stringify(rest) }];
  if (inbox) content.push({ type: "text", text: inbox });
  return { content, isError: reply.ok === false };
}

function send(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

async function handle(message) {
  const { id, method, params } = message;
  const reply = (result) => id !== undefined && send({ jsonrpc: "2.0", id, result });
  const fail = (code, msg) => id !== undefined && send({ jsonrpc: "2.0", id, error: { code, message: msg } });
  switch (method) {
    case "initialize":
      reply({ protocolVersion: (params && params.protocolVersion) || "2025-06-18", capabilities: { tools: {} },
              serverInfo: { name: "halvorn", version: "1.0.0" } });
      register().catch(() => {});
      return;
    case "notifications/initialized":
    case "notifications/cancelled":
      return;
    case "ping":
      return reply({});
    case "tools/list":
      return reply({ tools: tools.map(({ name, description, inputSchema }) => ({ name, description, inputSchema })) });
    case "tools/call":
      try {
        return reply(await runTool(params && params.name, params && params.arguments));
      } catch (e) {
        return reply({ content: [{ type: "text", text: String(e.message || e) }], isError: true });
      }
    default:
      if (id !== undefined) fail(-32601, `method not found: ${method}`);
  }
}

const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
  if (!line.trim()) return;
  let message;
  try { message = JSON.parse(line); } catch { return send({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "parse error" } }); }
  handle(message).catch((e) => process.stderr.write(String(e) + "\n"));
});
