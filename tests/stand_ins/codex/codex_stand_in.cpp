// A stand-in for the Codex command line. Each call appends its record (see
// common/stand_in_rpc.h) to $CODEX_STAND_IN_DIR/calls.jsonl, with "home": the "config.toml"
// text of $CODEX_HOME and its "skills" entries. The modes and their scripts
// ($CODEX_STAND_IN_DIR/<mode>.json):
// - "version" (--version), "login" (login status), "exec" (exec --json) and "trial" (exec
//   --ephemeral): {"stdout": [lines], "stderr": text, "exit": code, "repeat": {"line", "count"},
//   "hang": true, "spawnSleeper": true, "mcp": true (lists the tools of the "-c mcp_servers"
//   server with the bearer of HALVORN_MCP_TOKEN and records the answer as "mcpListing")};
// - "appserver" (app-server): a peer script, with the step {"mcpCall": {"name", "arguments"}}
//   (calls that tool on the "-c mcp_servers" server with the bearer of HALVORN_MCP_TOKEN and
//   appends {"name", "status", "body"} to $CODEX_STAND_IN_DIR/mcp-calls.jsonl).

#include "common/stand_in_rpc.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

using standin::Json;

namespace {

// Played by main when a mode other than "appserver" has no script or an empty one, so a test
// writes only the scripts that matter to it. A mode not named here falls through to the full
// "exec" turn: thread started, one command started and completed, a message, and the usage.
Json codexDefaultScript(const std::string& mode)
{
    if (mode == "version") return Json{{"stdout", {"codex-cli 0.63.0"}}, {"exit", 0}};
    if (mode == "login") return Json{{"stdout", {"Logged in using ChatGPT"}}, {"exit", 0}};
    if (mode == "trial")
        return Json{{"stdout",
                     {R"({"type":"thread.started","thread_id":"thr-trial"})",
                      R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"ok"}})"}},
                    {"exit", 0}};
    return Json{{"stdout",
                 {R"({"type":"thread.started","thread_id":"thr-1"})",
                  R"({"type":"item.started","item":{"id":"c1","type":"command_execution","command":"ls -la","status":"in_progress"}})",
                  R"({"type":"item.completed","item":{"id":"c1","type":"command_execution","command":"ls -la","exit_code":0}})",
                  R"({"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Hello from codex"}})",
                  R"({"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":5}})"}},
                {"exit", 0}};
}

// Handed to the peer as its fallback answers. "result" is the reply to the request, and "after"
// lists the notifications that go with it, in order.
Json codexAppServerDefaults(const std::string& method, const Json& message)
{
    if (method == "initialize") return Json{{"result", {{"userAgent", "codex-stand-in/0.63.0"}}}};
    if (method == "thread/start") return Json{{"result", {{"thread", {{"id", "thr-new"}}}}}};
    if (method == "thread/resume")
        return Json{{"result", {{"thread", {{"id", message["params"].value("threadId", std::string())}}}}}};
    // One whole turn without a script: the reply says "inProgress", then come turn/started, one
    // agent message and turn/completed. The id "turn-1" is fixed, and the turn/interrupt answer
    // below names the same one, so a client can match the two.
    if (method == "turn/start") {
        const std::string thread = message["params"].value("threadId", std::string());
        return Json{{"result", {{"turn", {{"id", "turn-1"}, {"status", "inProgress"}}}}},
                    {"after",
                     {{{"send", {{"jsonrpc", "2.0"}, {"method", "turn/started"}, {"params", {{"threadId", thread}, {"turn", {{"id", "turn-1"}}}}}}}},
                      {{"send",
                        {{"jsonrpc", "2.0"},
                         {"method", "item/completed"},
                         {"params", {{"item", {{"id", "m1"}, {"type", "agentMessage"}, {"text", "Hello from the app server"}}}}}}}},
                      {{"send",
                        {{"jsonrpc", "2.0"}, {"method", "turn/completed"}, {"params", {{"turn", {{"id", "turn-1"}, {"status", "completed"}}}}}}}}}}};
    }
    if (method == "turn/interrupt")
        return Json{{"result", Json::object()},
                    {"after",
                     {{{"send",
                        {{"jsonrpc", "2.0"}, {"method", "turn/completed"}, {"params", {{"turn", {{"id", "turn-1"}, {"status", "interrupted"}}}}}}}}}}};
    // A method not listed above gets an empty result, not an error.
    return Json{{"result", Json::object()}};
}

// The order of the tests decides when several match: "exec --json --ephemeral" is "trial", because
// "exec" is only what remains at the end. "login" needs its two words in first place, while the
// flags and "app-server" count anywhere, as whole arguments. The name returned also picks the
// script.
std::string codexModeOf(const std::vector<std::string>& args)
{
    for (const std::string& a : args)
        if (a == "--version") return "version";
    if (args.size() >= 2 && args[0] == "login" && args[1] == "status") return "login";
    for (const std::string& a : args)
        if (a == "app-server") return "appserver";
    for (const std::string& a : args)
        if (a == "--ephemeral") return "trial";
    return "exec";
}

// Null when CODEX_HOME is unset or empty. Otherwise "config" is there only if the file could be
// read, while "skills" is always an array, empty when the folder is missing.
Json codexHomeRecord()
{
    const QString home = qEnvironmentVariable("CODEX_HOME");
    if (home.isEmpty()) return nullptr;
    Json record = Json::object();
    QFile config(QDir(home).filePath("config.toml"));
    if (config.open(QIODevice::ReadOnly)) record["config"] = config.readAll().toStdString();
    Json skills = Json::array();
    // Hidden entries and broken links are listed too, so leftovers show up in the record; sorting
    // by name keeps the order stable.
    for (const QFileInfo& entry : QDir(QDir(home).filePath("skills")).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        QFile skill(QDir(entry.filePath()).filePath("SKILL.md"));
        // A missing SKILL.md and an empty one both give an empty text; a dangling link shows as
        // "link" true with no text.
        const std::string text = skill.open(QIODevice::ReadOnly) ? skill.readAll().toStdString() : std::string();
        skills.push_back({{"name", entry.fileName().toStdString()}, {"link", entry.isSymLink()}, {"text", text}});
    }
    record["skills"] = skills;
    return record;
}

// One JSON-RPC request to the server named in "-c mcp_servers.<name>={url=...}", with the bearer.
Json codexMcpRequest(const std::vector<std::string>& args, const std::string& method, const Json& params)
{
    static const QRegularExpression url("url=\"([^\"]+)\"");
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        // Only the two-argument form counts, with "-c" and its setting apart. A setting for a
        // server without a double-quoted url is passed over, and the first one with a url is used.
        if (args[i] != "-c" || args[i + 1].rfind("mcp_servers.", 0) != 0) continue;
        const QRegularExpressionMatch m = url.match(QString::fromStdString(args[i + 1]));
        if (!m.hasMatch()) continue;
        QNetworkAccessManager manager;
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request{QUrl(m.captured(1))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Accept", "application/json, text/event-stream");
        request.setRawHeader("Authorization", "Bearer " + qgetenv("HALVORN_MCP_TOKEN"));
        const Json body{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
        QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body.dump()));
        // Blocks until the reply is finished, which is signalled on a network error as well. The
        // loop and the manager need the QCoreApplication made in main.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // Without an HTTP answer the attribute is unset and the status becomes 0.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return Json{{"status", status}, {"body", reply->readAll().toStdString()}};
    }
    // Null means that no server was configured, as opposed to one that did not answer (status 0).
    return nullptr;
}

void codexPrintLines(const Json& lines)
{
    if (!lines.is_array()) return;
    for (const Json& l : lines) std::fputs((l.get<std::string>() + "\n").c_str(), stdout);
    // Needed before a hang: stdout to a pipe is buffered, and a process killed in pause() never
    // flushes it.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = codexModeOf(args);
    const QString dir = qEnvironmentVariable("CODEX_STAND_IN_DIR");

    std::string input;
    // Reads to the end of the input, so the caller has to close its side before a turn goes on.
    // The other modes leave stdin alone here.
    if (mode == "exec" || mode == "trial") {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) input.append(buffer, static_cast<size_t>(n));
    }
    Json record = standin::baseRecord(mode, args, input);
    record["home"] = codexHomeRecord();
    Json script = standin::readScript(dir, mode);
    // An app server keeps its empty script, as its answers come from codexAppServerDefaults.
    if (script.empty() && mode != "appserver") script = codexDefaultScript(mode);
    // Done before the record is written, so that the listing is part of it.
    if (script.value("mcp", false)) record["mcpListing"] = codexMcpRequest(args, "tools/list", Json::object());
    // Written before any output, so the call is on record even if the process is killed while
    // printing.
    standin::appendLine(dir, "calls.jsonl", record.dump());

    if (mode == "appserver") {
        standin::Peer peer(dir, script, codexAppServerDefaults);
        // Holds args and dir by reference, which is sound because serve() runs within this block.
        peer.extraStep = [&](const Json& step) {
            if (!step.contains("mcpCall")) return;
            const Json call = step["mcpCall"];
            Json answer = codexMcpRequest(args, "tools/call",
                                          {{"name", call["name"]}, {"arguments", call.value("arguments", Json::object())}});
            // With no server configured the line still has the same fields, with status 0.
            if (answer.is_null()) answer = Json{{"status", 0}, {"body", ""}};
            answer["name"] = call["name"];
            standin::appendLine(dir, "mcp-calls.jsonl", answer.dump());
        };
        return peer.serve();
    }
    if (script.value("spawnSleeper", false)) standin::spawnSleeper(dir);
    if (script.contains("repeat")) {
        const std::string line = script["repeat"]["line"].get<std::string>() + "\n";
        const long long count = script["repeat"]["count"].get<long long>();
        for (long long i = 0; i < count; ++i) std::fwrite(line.data(), 1, line.size(), stdout);
    }
    // The default is an empty array, not null: codexPrintLines returns early on null, and the
    // repeated lines above would stay unflushed.
    codexPrintLines(script.value("stdout", Json::array()));
    if (script.contains("stderr")) {
        std::fputs(script["stderr"].get<std::string>().c_str(), stderr);
        std::fflush(stderr);
    }
    if (script.value("hang", false)) {
        // Tells a test that the output above is in the pipe before it lets a time-out fire.
        standin::appendLine(dir, "hanging.jsonl", "{}");
        // pause() returns after a handled signal, hence the loop; "exit" has no effect on a script
        // that hangs.
        for (;;) ::pause();
    }
    return script.value("exit", 0);
}
