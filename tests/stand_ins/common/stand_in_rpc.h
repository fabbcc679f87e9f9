#pragma once
// What the stand-in agent programs share: the record of each call and a scripted JSON-RPC
// peer on standard input and output.
//
// The record: one JSON line per call in <dir>/calls.jsonl with "mode", "argv", "env", "stdin",
// "cwd", "pid"; every line read while speaking JSON-RPC is appended to <dir>/rpc-in.jsonl.
//
// A peer script ({"methods": {method: reaction}}) answers each request or notification by
// method; a reaction is {"before": [steps], "result": value | "error": value | "noResponse":
// true, "after": [steps]}. Steps: {"send": message}; {"request": message} (sent, then lines are
// read until its response arrives); {"waitFor": method} (lines are read until that method
// arrives); {"repeat": {"message", "count"}} (the message sent count times); {"stderr": text};
// {"exit": code}; {"spawnSleeper": true} (a grandchild in the same
// process group that sleeps and writes its pid to <dir>/sleeper.pid). A program adds steps of
// its own through Peer::extraStep.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <string>
#include <unistd.h>

namespace standin {

using Json = nlohmann::ordered_json;

inline void appendLine(const QString& dir, const char* file, const std::string& text)
{
    if (dir.isEmpty()) return;
    const std::string line = text + "\n";
    const int fd = ::open(QFile::encodeName(QDir(dir).filePath(file)).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

inline Json baseRecord(const std::string& mode, const std::vector<std::string>& args, const std::string& input)
{
    Json record{{"mode", mode}, {"argv", args}, {"stdin", input}, {"cwd", QDir::currentPath().toStdString()},
                {"pid", static_cast<long long>(::getpid())}};
    Json env = Json::object();
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys()) env[key.toStdString()] = system.value(key).toStdString();
    record["env"] = env;
    return record;
}

inline Json readScript(const QString& dir, const std::string& mode)
{
    if (dir.isEmpty()) return Json::object();
    QFile custom(QDir(dir).filePath(QString::fromStdString(mode) + ".json"));
    if (!custom.open(QIODevice::ReadOnly)) return Json::object();
    return Json::parse(custom.readAll().toStdString());
}

inline void spawnSleeper(const QString& dir)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(STDOUT_FILENO);
        for (;;) ::pause();
    }
    appendLine(dir, "sleeper.pid", std::to_string(pid));
}

class Peer {
public:
    // Reactions for methods the script does not name.
    using Defaults = std::function<Json(const std::string& method, const Json& message)>;

    Peer(QString dir, Json script, Defaults defaults) : dir_(std::move(dir)), script_(std::move(script)), defaults_(std::move(defaults)) {}

    // Sees every step after the shared ones above ran.
    std::function<void(const Json& step)> extraStep;

    void send(const Json& message)
    {
        const std::string line = message.dump() + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    // Runs until standard input ends.
    int serve()
    {
        for (;;) {
            Json message;
            if (!next(message)) return 0;
            handle(message);
        }
    }

private:
    bool readLine(Json& message)
    {
        std::string line;
        for (;;) {
            if (!std::getline(std::cin, line)) return false;
            if (line.empty()) continue;
            appendLine(dir_, "rpc-in.jsonl", line);
            try {
                message = Json::parse(line);
                return true;
            } catch (...) {
                continue;
            }
        }
    }

    bool next(Json& message)
    {
        if (!queue_.empty()) {
            message = std::move(queue_.front());
            queue_.pop_front();
            return true;
        }
        return readLine(message);
    }

    void runSteps(const Json& steps)
    {
        if (!steps.is_array()) return;
        for (const Json& step : steps) {
            if (step.contains("send")) send(step["send"]);
            if (step.contains("repeat")) {
                const std::string line = step["repeat"]["message"].dump() + "\n";
                const long long count = step["repeat"]["count"].get<long long>();
                for (long long i = 0; i < count; ++i) std::fwrite(line.data(), 1, line.size(), stdout);
                std::fflush(stdout);
            }
            if (step.contains("stderr")) {
                std::fputs(step["stderr"].get<std::string>().c_str(), stderr);
                std::fflush(stderr);
            }
            if (step.contains("spawnSleeper")) spawnSleeper(dir_);
            if (step.contains("request")) {
                send(step["request"]);
                const Json id = step["request"]["id"];
                for (;;) {
                    Json incoming;
                    if (!readLine(incoming)) std::exit(0);
                    if (!incoming.contains("method") && incoming.contains("id") && incoming["id"] == id) break;
                    queue_.push_back(std::move(incoming));
                }
            }
            if (step.contains("waitFor")) {
                const std::string wanted = step["waitFor"].get<std::string>();
                for (;;) {
                    Json incoming;
                    if (!readLine(incoming)) std::exit(0);
                    if (incoming.value("method", std::string()) == wanted) break;
                    queue_.push_back(std::move(incoming));
                }
            }
            if (extraStep) extraStep(step);
            if (step.contains("exit")) {
                std::fflush(stdout);
                std::_Exit(step["exit"].get<int>());
            }
        }
    }

    void handle(const Json& message)
    {
        if (!message.is_object() || !message.contains("method")) return;
        const std::string method = message["method"].get<std::string>();
        Json reaction;
        const Json methods = script_.value("methods", Json::object());
        if (methods.contains(method)) reaction = methods[method];
        else reaction = defaults_(method, message);
        runSteps(reaction.value("before", Json::array()));
        const bool isRequest = message.contains("id") && !message["id"].is_null();
        if (isRequest && !reaction.value("noResponse", false)) {
            Json response{{"jsonrpc", "2.0"}, {"id", message["id"]}};
            if (reaction.contains("error")) response["error"] = reaction["error"];
            else response["result"] = reaction.value("result", Json::object());
            send(response);
        }
        runSteps(reaction.value("after", Json::array()));
    }

    QString dir_;
    Json script_;
    Defaults defaults_;
    std::deque<Json> queue_;
};

} // namespace standin
