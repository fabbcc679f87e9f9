// A stand-in for the Hermes agent's ACP adapter "hermes-acp". Each call appends its record
// (see common/stand_in_rpc.h) to $HERMES_STAND_IN_DIR/calls.jsonl. "--version" plays
// $HERMES_STAND_IN_DIR/version.json ({"stdout": [lines], "stderr": text, "exit": code}); any
// other call speaks ACP with the peer script acp.json, whose defaults answer initialize,
// session/new, session/load (replaying earlier text first), session/set_model and
// session/prompt (two text chunks, a tool call and its completion, then "end_turn").

#include "common/stand_in_rpc.h"

using standin::Json;

namespace {

Json hermesUpdate(const Json& update)
{
    return Json{{"send", {{"jsonrpc", "2.0"}, {"method", "session/update"}, {"params", {{"sessionId", "ses-new"}, {"update", update}}}}}};
}

Json hermesDefaults(const std::string& method, const Json& message)
{
    if (method == "initialize")
        return Json{{"result",
                     {{"protocolVersion", 1},
                      {"agentInfo", {{"name", "hermes-agent"}, {"version", "0.4.2"}}},
                      {"authMethods", {{{"id", "openrouter"}, {"type", "api_key"}}}}}}};
    if (method == "session/new") return Json{{"result", {{"sessionId", "ses-new"}}}};
    if (method == "session/load")
        return Json{{"before", {hermesUpdate({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "earlier reply"}}}})}},
                    {"result", nullptr}};
    if (method == "session/prompt")
        return Json{{"before",
                     {hermesUpdate({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "Hello "}}}}),
                      hermesUpdate({{"sessionUpdate", "tool_call"}, {"toolCallId", "tc1"}, {"title", "terminal"}, {"kind", "execute"},
                                    {"rawInput", {{"command", "ls"}}}}),
                      hermesUpdate({{"sessionUpdate", "tool_call_update"}, {"toolCallId", "tc1"}, {"status", "completed"}}),
                      hermesUpdate({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "from hermes"}}}})}},
                    {"result", {{"stopReason", "end_turn"}}}};
    (void)message;
    return Json{{"result", Json::object()}};
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool version = !args.empty() && args[0] == "--version";
    const std::string mode = version ? "version" : "acp";
    const QString dir = qEnvironmentVariable("HERMES_STAND_IN_DIR");
    standin::appendLine(dir, "calls.jsonl", standin::baseRecord(mode, args, std::string()).dump());
    Json script = standin::readScript(dir, mode);
    if (version) {
        if (script.empty()) script = Json{{"stdout", {"hermes-acp 0.4.2"}}, {"exit", 0}};
        for (const Json& l : script.value("stdout", Json::array())) std::fputs((l.get<std::string>() + "\n").c_str(), stdout);
        if (script.contains("stderr")) std::fputs(script["stderr"].get<std::string>().c_str(), stderr);
        return script.value("exit", 0);
    }
    standin::Peer peer(dir, script, hermesDefaults);
    return peer.serve();
}
