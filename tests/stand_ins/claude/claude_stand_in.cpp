// A stand-in for the Claude Code command line. Each call appends one JSON line to
// $CLAUDE_STAND_IN_DIR/calls.jsonl: {"mode", "argv", "env", "stdin", "cwd", "pid", "exit", and for
// "--mcp-config <file>" the file's "mcpConfig" text and "mcpConfigMode" (octal)}. Then it plays
// $CLAUDE_STAND_IN_DIR/<mode>.json when present, else the mode's default. The modes are
// "version" (--version), "auth" (auth status), "trial" (--output-format json) and "turn".
//
// A script: {"stdout": [lines], "stderr": text, "exit": code,
//            "repeat": {"line": text, "count": n}   (printed before "stdout"),
//            "hang": true                           (waits to be killed after printing),
//            "afterDeath": [lines]                  (a grandchild prints them once this
//                                                    process has died, holding stdout),
//            "tools": [{"name", "arguments"}]       (a turn calls them first through the MCP
//                                                    server of its --mcp-config, with the SDK
//                                                    client $CLAUDE_STAND_IN_MCP_CLIENT under
//                                                    node, printing each call and its result;
//                                                    the client's report goes to mcp.jsonl)}

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using Json = nlohmann::ordered_json;

namespace {

Json defaultScript(const std::string& mode)
{
    if (mode == "version") return Json{{"stdout", {"2.1.3 (Claude Code)"}}, {"exit", 0}};
    if (mode == "auth")
        return Json{{"stdout", {R"({"loggedIn": true, "authMethod": "claude.ai", "email": "owner@example.com"})"}}, {"exit", 0}};
    if (mode == "trial")
        return Json{{"stdout", {R"({"type":"result","subtype":"success","is_error":false,"result":"ok","session_id":"trial-1"})"}},
                    {"exit", 0}};
    return Json{{"stdout",
                 {R"({"type":"system","subtype":"init","session_id":"sess-1","tools":["Bash"]})",
                  R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls -la"}}]}})",
                  R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_1","is_error":false,"content":"ok"}]}})",
                  R"({"type":"result","subtype":"success","is_error":false,"result":"Hello from the stand-in","session_id":"sess-1"})"}},
                {"exit", 0}};
}

std::string modeOf(const std::vector<std::string>& args)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--version") return "version";
        if (args[i] == "--output-format" && i + 1 < args.size() && args[i + 1] == "json") return "trial";
    }
    if (args.size() >= 2 && args[0] == "auth" && args[1] == "status") return "auth";
    return "turn";
}

void printLines(const Json& lines)
{
    if (!lines.is_array()) return;
    for (const Json& l : lines) std::fputs((l.get<std::string>() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// One write per line, so that calls running at once do not mix their lines.
void appendLine(const QString& dir, const char* file, const Json& record)
{
    const std::string line = record.dump() + "\n";
    const int fd = ::open(QFile::encodeName(QDir(dir).filePath(file)).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string mcpConfigPath(const std::vector<std::string>& args)
{
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--mcp-config") return args[i + 1];
    return {};
}

// Claude Code's side of a turn's tool calls: the configured "http" server through the SDK
// client, one assistant tool_use and one user tool_result line per call.
void callTools(const QString& dir, const std::vector<std::string>& args, const Json& tools)
{
    QFile configFile(QString::fromStdString(mcpConfigPath(args)));
    const QString client = qEnvironmentVariable("CLAUDE_STAND_IN_MCP_CLIENT");
    const QString node = QStandardPaths::findExecutable("node");
    Json report{{"error", "no MCP server configured"}};
    std::string server;
    if (configFile.open(QIODevice::ReadOnly) && !client.isEmpty() && !node.isEmpty()) {
        const Json config = Json::parse(configFile.readAll().toStdString(), nullptr, false);
        const Json servers = config.is_object() ? config.value("mcpServers", Json::object()) : Json::object();
        if (!servers.empty()) {
            server = servers.begin().key();
            const Json entry = servers.begin().value();
            const std::string authorization = entry.value("headers", Json::object()).value("Authorization", std::string());
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(node, {client, QString::fromStdString(entry.value("url", std::string())), QString::fromStdString(authorization),
                               QString::fromStdString(tools.dump())});
            child.waitForFinished(-1);
            report = Json::parse(child.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
        }
    }
    if (!dir.isEmpty()) appendLine(dir, "mcp.jsonl", report);
    const Json calls = report.is_object() ? report.value("calls", Json::array()) : Json::array();
    for (size_t i = 0; i < tools.size(); ++i) {
        const std::string id = "toolu_mcp_" + std::to_string(i + 1);
        const std::string name = "mcp__" + server + "__" + tools[i].value("name", std::string());
        const Json use{{"type", "assistant"},
                       {"message", {{"content", {{{"type", "tool_use"}, {"id", id}, {"name", name},
                                                  {"input", tools[i].value("arguments", Json::object())}}}}}}};
        const Json answer = i < calls.size() ? calls[i] : Json{{"isError", true}, {"text", report.value("error", "not called")}};
        const Json result{{"type", "user"},
                          {"message", {{"content", {{{"type", "tool_result"}, {"tool_use_id", id}, {"is_error", answer.value("isError", false)},
                                                     {"content", answer.value("text", Json(""))}}}}}}};
        std::fputs((use.dump() + "\n" + result.dump() + "\n").c_str(), stdout);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = modeOf(args);
    const QString dir = qEnvironmentVariable("CLAUDE_STAND_IN_DIR");

    std::string input;
    if (mode == "turn" || mode == "trial") {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0) input.append(buffer, static_cast<size_t>(n));
    }

    Json script = defaultScript(mode);
    if (!dir.isEmpty()) {
        Json record{{"mode", mode}, {"argv", args}, {"stdin", input}, {"cwd", QDir::currentPath().toStdString()},
                    {"pid", static_cast<long long>(::getpid())}};
        Json env = Json::object();
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString& key : system.keys()) env[key.toStdString()] = system.value(key).toStdString();
        record["env"] = env;
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] != "--mcp-config") continue;
            QFile config(QString::fromStdString(args[i + 1]));
            struct stat st {};
            if (config.open(QIODevice::ReadOnly) && ::stat(args[i + 1].c_str(), &st) == 0) {
                record["mcpConfig"] = config.readAll().toStdString();
                char mode[8];
                std::snprintf(mode, sizeof mode, "%03o", st.st_mode & 0777);
                record["mcpConfigMode"] = mode;
            }
        }
        QFile custom(QDir(dir).filePath(QString::fromStdString(mode) + ".json"));
        if (custom.open(QIODevice::ReadOnly)) script = Json::parse(custom.readAll().toStdString());
        record["exit"] = script.value("exit", 0);
        appendLine(dir, "calls.jsonl", record);
    }

    // Forked before any output, so that a kill right after the first line finds it already there.
    if (script.contains("afterDeath")) {
        const pid_t parent = ::getpid();
        if (::fork() == 0) {
            while (::getppid() == parent) ::usleep(5000);
            printLines(script["afterDeath"]);
            ::_exit(0);
        }
    }
    if (script.contains("repeat")) {
        const std::string line = script["repeat"]["line"].get<std::string>() + "\n";
        const long long count = script["repeat"]["count"].get<long long>();
        for (long long i = 0; i < count; ++i) std::fwrite(line.data(), 1, line.size(), stdout);
    }
    if (mode == "turn" && script.contains("tools")) callTools(dir, args, script["tools"]);
    printLines(script.value("stdout", Json::array()));
    if (script.contains("stderr")) {
        std::fputs(script["stderr"].get<std::string>().c_str(), stderr);
        std::fflush(stderr);
    }
    if (script.value("hang", false))
        for (;;) ::pause();
    return script.value("exit", 0);
}
