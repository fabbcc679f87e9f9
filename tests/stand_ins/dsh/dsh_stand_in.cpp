// A stand-in for the harness in its web mode ("dsh web"). Everything lives in $DSH_STAND_IN_DIR:
// - "script.json", read again for every request: {"version", "home", "methods": {method:
//   reaction}, "turn": [steps], "respond": reaction, "closeSockets": n};
//   a reaction is {"value": v} | {"error": e} | {"raw": text, "status": n} | {"hang": true} |
//   {"drop": true}; "status" also goes with "value"; "turnDelayMs" holds the turn back after
//   the prompt's answer;
//   steps: {"assistant": text}, {"frame": object} (every "$SESSION" text becomes the session id),
//   {"tool": {"name", "arguments"}} (called through the profile's MCP server), {"approval":
//   payload} and {"question": payload} (sent, then the client's answer awaited), {"end": kind}
//   (null: a turn end without data), {"closeSockets": true};
// - "calls.jsonl": one line per request ({"method", "rpcId", "payload"}) and per answer of the
//   client ({"respond": body});
// - "port": the bound port, written once listening; "mcp.jsonl": what the MCP loader reported.
// $DSH_STAND_IN_PORT picks the port (any free one without it); $DSH_STAND_IN_MCP_LOADER names the
// loader script, run under node whenever the profile patch names another relay.

#include "platform/async/completer.h"
#include "platform/http_server/http_server.h"
#include "platform/time/clock.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

using SJson = nlohmann::ordered_json;

namespace {

QString standInDir()
{
    return qEnvironmentVariable("DSH_STAND_IN_DIR");
}

// Opens the file anew for each record and writes the whole line in one call; O_APPEND puts it
// after whatever is already there. If the file cannot be opened, the record is dropped and the
// program goes on.
void standInAppend(const char* file, const SJson& record)
{
    const std::string line = record.dump() + "\n";
    const int fd = ::open(QFile::encodeName(QDir(standInDir()).filePath(file)).constData(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    if (fd < 0) return;
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// Parses without exceptions: a missing file, malformed JSON or a top-level value that is not an
// object all give an empty object. Callers can therefore use contains() and value() on the result
// unchecked, and their defaults apply.
SJson standInScript()
{
    QFile f(QDir(standInDir()).filePath("script.json"));
    if (!f.open(QIODevice::ReadOnly)) return SJson::object();
    SJson script = SJson::parse(f.readAll().toStdString(), nullptr, false);
    return script.is_object() ? script : SJson::object();
}

// Walks arrays and objects recursively and returns a changed copy. Only a string that equals
// "$SESSION" as a whole is replaced: for session "s-1", "$SESSION" becomes "s-1", while
// "id-$SESSION" and object keys stay as they are.
SJson standInReplaced(const SJson& value, const std::string& session)
{
    if (value.is_string()) return value.get<std::string>() == "$SESSION" ? SJson(session) : value;
    if (value.is_array() || value.is_object()) {
        SJson copy = value;
        for (auto& item : copy) item = standInReplaced(item, session);
        return copy;
    }
    return value;
}

SJson standInOk(const SJson& value)
{
    return SJson{{"result", {{"ok", true}, {"value", value}}}};
}

// Keeps one node child running for the url and Authorization value found in the profile patch.
// Requests go to its standard input and answers come back on its standard output, one JSON object
// per line, paired by "id".
class McpLoader {
public:
    // Polls because the patch may not exist yet and may be rewritten later. Call it once: each
    // further call would connect another handler to the same timer.
    void watch(const QString& patchPath)
    {
        path_ = patchPath;
        QObject::connect(&poll_, &QTimer::timeout, [this] { check(); });
        poll_.start(50);
    }

    // Calls a tool through the loaded MCP client; a line {"result"} or {"error"}.
    Task<SJson> request(SJson message)
    {
        // A child that is still starting counts as not running. The caller gets an error object at
        // once instead of waiting, and playSteps turns it into a tool result with isError set.
        if (!process_ || process_->state() != QProcess::Running) co_return SJson{{"error", "no MCP server loaded"}};
        const int id = next_++;
        message["id"] = id;
        Completer<SJson> done;
        // The entry is stored before the line is written, so readLines can find it when the answer
        // comes. The map holds a copy of the completer while the future is taken from the local
        // one, so this relies on copies sharing one state.
        pending_.emplace(id, done);
        process_->write(QByteArray::fromStdString(message.dump() + "\n"));
        auto waiting = done.future();
        SJson answer = co_await std::move(waiting);
        co_return answer;
    }

private:
    // Returns early while the file cannot be read or has no url line; the next tick of the timer
    // tries again.
    void check()
    {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly)) return;
        const QString text = QString::fromUtf8(f.readAll());
        static const QRegularExpression urlLine(QStringLiteral("^\\s*url:\\s*(\\S+)\\s*$"), QRegularExpression::MultilineOption);
        // The lazy capture followed by optional whitespace trims the end of the line but keeps
        // inner spaces: "  Authorization: Bearer abc  " gives "Bearer abc". Without a match the
        // capture is empty, and the url alone is enough to go on.
        static const QRegularExpression authLine(QStringLiteral("^\\s*Authorization:\\s*(.+?)\\s*$"), QRegularExpression::MultilineOption);
        const QString url = urlLine.match(text).captured(1);
        const QString auth = authLine.match(text).captured(1);
        // Url and auth are compared as one string, so a change of either restarts the child and an
        // untouched patch does not. The pair is stored before start() runs, so a start that gives
        // up is not tried again until the pair changes.
        if (url.isEmpty() || url + auth == loaded_) return;
        loaded_ = url + auth;
        start(url, auth);
    }

    void start(const QString& url, const QString& auth)
    {
        const QString loader = qEnvironmentVariable("DSH_STAND_IN_MCP_LOADER");
        const QString node = QStandardPaths::findExecutable("node");
        if (loader.isEmpty() || node.isEmpty()) return;
        if (process_) {
            // The handlers are cut off before the kill, so the old child's last output and exit no
            // longer reach this object. The wait, at most 2 seconds, lets it end before its
            // QProcess is replaced.
            process_->disconnect();
            process_->kill();
            process_->waitForFinished(2000);
        }
        process_ = std::make_unique<QProcess>();
        // Standard output carries the line protocol and standard error goes to the log; merged,
        // stray error text would break the JSON lines.
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, [this] { readLines(); });
        QObject::connect(process_.get(), &QProcess::readyReadStandardError, [this] {
            standInAppend("mcp.jsonl", SJson{{"stderr", process_->readAllStandardError().toStdString()}});
        });
        process_->start(node, {loader, url, auth});
    }

    // Output arrives in chunks that need not end at a line break. Complete lines are taken off the
    // front and an unfinished tail stays in buffer_ for the next call: after one full line and
    // then {"id" only {"id" is left.
    void readLines()
    {
        buffer_ += process_->readAllStandardOutput();
        while (buffer_.contains('\n')) {
            const qsizetype at = buffer_.indexOf('\n');
            const SJson line = SJson::parse(buffer_.left(at).toStdString(), nullptr, false);
            buffer_.remove(0, at + 1);
            if (!line.is_object()) continue;
            if (line.contains("event")) {
                standInAppend("mcp.jsonl", line);
                continue;
            }
            // A line without an id looks up -1, which matches nothing because ids count up from 1.
            // Answers nobody waits for are skipped.
            const auto it = pending_.find(line.value("id", -1));
            if (it == pending_.end()) continue;
            // The completer is copied and its entry erased before completion, because a resumed
            // waiter may send another request and change pending_.
            Completer<SJson> done = it->second;
            pending_.erase(it);
            done.complete(line);
        }
    }

    QString path_;
    // The url and auth of the last start attempt, joined; empty until a patch with a url has been
    // seen.
    QString loaded_;
    QTimer poll_;
    std::unique_ptr<QProcess> process_;
    QByteArray buffer_;
    int next_ = 1;
    std::map<int, Completer<SJson>> pending_;
};

// Answers HTTP calls and pushes event frames to WebSocket clients on the same port. An answered
// session.prompt schedules a turn, which playSteps broadcasts step by step. A turn that asks for
// an approval or an answer is suspended on an entry in answers_ until a request to /api/respond
// with the same rpcId completes it.
class StandInHarness {
public:
    StandInHarness() : http_([this](HttpRequest request) { return handle(std::move(request)); })
    {
        // ws_ never listens itself: the HTTP server accepts the connection and hands over the
        // socket for this one path, and ws_ does the handshake and then reports a new connection.
        http_.setUpgradeHandler([](const HttpRequest& head) { return head.path == "/api/events.mux"; },
                                [this](QTcpSocket* socket, const HttpRequest&) { ws_.handleConnection(socket); });
        QObject::connect(&ws_, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket* socket = ws_.nextPendingConnection()) accept(socket);
        });
    }

    // The file gets the port really bound, which matters when 0 was asked for. QSaveFile puts it
    // in place only on commit, so a reader polling for the file does not see half a number.
    // Returns false if either listening or writing fails.
    bool listen(quint16 port)
    {
        if (!http_.listen(port)) return false;
        QSaveFile f(QDir(standInDir()).filePath("port"));
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(QByteArray::number(http_.port()));
        return f.commit();
    }

    // "home" is read once here, so it must be in the script when the program starts; changing it
    // later does not move the watch. Without it no loader runs and tool steps get an error answer.
    void watchProfile()
    {
        const SJson script = standInScript();
        const std::string home = script.value("home", std::string());
        if (!home.empty()) loader_.watch(QString::fromStdString(home) + "/profiles/web/varivu.patch.yml");
    }

private:
    void accept(QWebSocket* socket)
    {
        const int closeFirst = standInScript().value("closeSockets", 0);
        // Counts connections over the whole run, not per session. With "closeSockets": 2 the
        // connections counted 0 and 1 are closed at once, and the third is kept.
        if (accepted_++ < closeFirst) {
            socket->close();
            socket->deleteLater();
            return;
        }
        sockets_.push_back(socket);
        // The pointer leaves sockets_ before the socket is deleted, so broadcast() never touches a
        // deleted one.
        QObject::connect(socket, &QWebSocket::disconnected, [this, socket] {
            std::erase(sockets_, socket);
            socket->deleteLater();
        });
    }

    void broadcast(const SJson& frame)
    {
        const QString text = QString::fromStdString(frame.dump());
        for (QWebSocket* socket : sockets_) socket->sendTextMessage(text);
    }

    void closeSockets()
    {
        // Iterates over a copy, because closing a socket can fire the disconnected handler, which
        // erases from sockets_.
        const std::vector<QWebSocket*> open = sockets_;
        for (QWebSocket* socket : open) socket->close();
    }

    // The first key present wins, in the order "raw", "error", "result", "value", then the
    // fallback. "raw" is sent unchanged, so even malformed JSON can be delivered; "result"
    // replaces the whole envelope content, including "ok". An error without "status" still goes
    // out with HTTP 200.
    static HttpResponse reaction(const SJson& scripted, const SJson& fallback)
    {
        const int status = scripted.value("status", 200);
        if (scripted.contains("raw"))
            return HttpResponse::text(status, QByteArray::fromStdString(scripted["raw"].get<std::string>()), "application/json");
        if (scripted.contains("error"))
            return HttpResponse::json(status, QByteArray::fromStdString(SJson{{"result", {{"ok", false}, {"error", scripted["error"]}}}}.dump()));
        if (scripted.contains("result")) return HttpResponse::json(status, QByteArray::fromStdString(SJson{{"result", scripted["result"]}}.dump()));
        return HttpResponse::json(status, QByteArray::fromStdString(standInOk(scripted.value("value", fallback)).dump()));
    }

    // handle() calls this before it knows whether the script overrides the value, so a scripted
    // session.create also uses up a number: after one scripted answer, the next default is "s-2".
    // Methods not named here get an empty object.
    SJson defaultValue(const std::string& method, const SJson& script)
    {
        if (method == "host.describe") {
            SJson value{{"version", script.value("version", "0.9.1")}, {"provider", "deepseek"}, {"model", "deepseek-chat"}};
            if (script.contains("home")) value["home"] = script["home"];
            return value;
        }
        if (method == "session.create") return SJson{{"sessionId", "s-" + std::to_string(++sessions_)}};
        if (method == "llm.providers") return SJson{{"providers", {{{"id", "deepseek"}, {"active", true}}}}};
        if (method == "llm.models")
            return SJson{{"groups",
                          {{{"models",
                             {{{"id", "deepseek-chat"}},
                              {{"id", "deepseek-reasoner"},
                               {"reasoning", {{"defaultEffort", "medium"}, {"efforts", {{{"id", "low"}}, {{"id", "medium"}}, {{"id", "high"}}}}}}}}}}}}};
        return SJson::object();
    }

    Task<HttpResponse> handle(HttpRequest request)
    {
        const SJson body = SJson::parse(request.body.toStdString(), nullptr, false);
        const SJson script = standInScript();
        // Must come before the general route, which would otherwise take this path for a method
        // called "respond". An unknown rpcId wakes nobody but is still answered.
        if (request.path == "/api/respond") {
            standInAppend("calls.jsonl", SJson{{"respond", body}});
            const std::string rpcId = body.is_object() ? body.value("rpcId", std::string()) : std::string();
            if (auto it = answers_.find(rpcId); it != answers_.end()) {
                // Copied and erased first, as the resumed turn may add its next question to
                // answers_.
                Completer<SJson> done = it->second;
                answers_.erase(it);
                done.complete(body);
            }
            if (script.contains("respond")) co_return reaction(script["respond"], SJson::object());
            co_return HttpResponse::json(200, R"({"accepted":true})");
        }
        if (!request.path.startsWith("/api/")) co_return HttpResponse::text(404, "no such route");
        const std::string method = request.path.mid(5).toStdString();
        const SJson payload = body.is_object() ? body.value("payload", SJson::object()) : SJson::object();
        standInAppend("calls.jsonl", SJson{{"method", method}, {"rpcId", body.is_object() ? body.value("rpcId", SJson()) : SJson()}, {"payload", payload}});
        const SJson scripted = script.contains("methods") && script["methods"].contains(method) ? script["methods"][method] : SJson::object();
        // Nothing completes this completer, so the request stays open without an answer. The copy
        // in hung_ keeps it alive for as long as the harness exists.
        if (scripted.value("hang", false)) {
            Completer<void> never;
            hung_.push_back(never);
            co_await never.future();
        }
        if (scripted.value("drop", false)) co_return HttpResponse::dropped();
        HttpResponse response = reaction(scripted, defaultValue(method, script));
        // Only an "error" or "raw" reaction suppresses the turn; a scripted "result" does not,
        // even with "ok": false. Hanging and dropped prompts have not got this far.
        if (method == "session.prompt" && !scripted.contains("error") && !scripted.contains("raw")) {
            // Even with a delay of 0 the timer fires from the event loop, not inside this call, so
            // the response is returned first. The turn is captured by value and is not affected by
            // later edits of the script.
            const std::string session = payload.value("sessionId", std::string());
            QTimer::singleShot(script.value("turnDelayMs", 0), [this, session, turn = script.value("turn", SJson::array())] { play(session, turn); });
        }
        co_return response;
    }

    // Stores the task so that the coroutine outlives the timer callback that started it. Turns of
    // several prompts can be in progress together.
    void play(std::string session, SJson turn)
    {
        auto task = playSteps(std::move(session), std::move(turn));
        running_.push_back(std::move(task));
    }

    // A null data leaves the "data" key out altogether, which is how a turn end without data is
    // sent.
    SJson sessionEvent(const std::string& session, const std::string& type, const SJson& data)
    {
        SJson event{{"type", type}};
        if (!data.is_null()) event["data"] = data;
        return SJson{{"method", "session/event"}, {"payload", {{"sessionId", session}, {"event", event}}}};
    }

    // Waits at most 500 times 10 ms, about 5 seconds, for a client; after that the steps run
    // anyway and their frames reach nobody. The parameters are taken by value because the loop
    // reads them across suspensions. Each step plays one kind only, the first key that matches in
    // the order below.
    Task<void> playSteps(std::string session, SJson turn)
    {
        // The turn's frames go out once the client listens again after a closed socket.
        for (int waited = 0; sockets_.empty() && waited < 500; ++waited) co_await delay(10);
        int call = 0;
        for (const SJson& step : turn) {
            if (step.contains("assistant")) {
                broadcast(sessionEvent(session, "assistant/message",
                                       {{"message", {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", step["assistant"]}}}}}}}));
            } else if (step.contains("frame")) {
                broadcast(standInReplaced(step["frame"], session));
            } else if (step.contains("tool")) {
                // Numbering restarts at "call-1" in each turn; the id ties the tool/result frame
                // to its tool/call.
                const std::string callId = "call-" + std::to_string(++call);
                const SJson tool = step["tool"];
                broadcast(sessionEvent(session, "tool/call",
                                       {{"callId", callId}, {"name", tool["name"]}, {"arguments", tool.value("arguments", SJson::object()).dump()}}));
                // The loader gets the arguments as an object, while the tool/call frame above
                // carries them as a JSON string.
                auto calling = loader_.request(SJson{{"call", tool["name"]}, {"arguments", tool.value("arguments", SJson::object())}});
                const SJson answer = co_await std::move(calling);
                standInAppend("mcp.jsonl", SJson{{"call", tool["name"]}, {"answer", answer}});
                // Two kinds of failure count: an "error" from the loader, and a result that flags
                // itself with "isError". The frame below tells the client only this flag; the full
                // answer goes to the log.
                const bool isError = answer.contains("error") || (answer.contains("result") && answer["result"].value("isError", false));
                broadcast(sessionEvent(session, "tool/result",
                                       {{"message", {{"content", {{{"type", "tool-result"}, {"toolCallId", callId}, {"isError", isError}}}},
                                                     {"source", {{"callId", callId}}}}}}));
            } else if (step.contains("approval") || step.contains("question")) {
                const bool approval = step.contains("approval");
                // Counted across all turns, so questions open in different sessions cannot share
                // an id.
                const std::string rpcId = "dsh-" + std::to_string(++asks_);
                SJson payload = standInReplaced(approval ? step["approval"] : step["question"], session);
                if (!payload.contains("sessionId")) payload["sessionId"] = session;
                Completer<SJson> answered;
                // Registered before the broadcast, so that a quick answer finds its entry.
                answers_.emplace(rpcId, answered);
                broadcast(SJson{{"method", approval ? "approval/requested" : "question/requested"}, {"rpcId", rpcId}, {"payload", payload}});
                // With "await": false the turn goes on without the answer; the entry stays in
                // answers_ until one arrives.
                if (step.value("await", true)) {
                    auto waiting = answered.future();
                    co_await std::move(waiting);
                }
            } else if (step.contains("end")) {
                // An end of "done" is sent as data {"reason": {"kind": "done"}}.
                broadcast(sessionEvent(session, "turn/end", step["end"].is_null() ? SJson() : SJson{{"reason", {{"kind", step["end"]}}}}));
            } else if (step.contains("closeSockets")) {
                // The turn goes on after this. The wait for a client happens only at its start, so
                // later frames go just to the sockets open at that moment.
                closeSockets();
            }
        }
    }

    HttpServer http_;
    QWebSocketServer ws_{"dsh", QWebSocketServer::NonSecureMode};
    std::vector<QWebSocket*> sockets_;
    // Connections seen so far, including those closed at once.
    int accepted_ = 0;
    int sessions_ = 0;
    int asks_ = 0;
    // Open approvals and questions by rpcId.
    std::map<std::string, Completer<SJson>> answers_;
    std::vector<Completer<void>> hung_;
    std::vector<Task<void>> running_;
    McpLoader loader_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) != QLatin1String("web")) {
        fprintf(stderr, "usage: dsh web\n");
        return 2;
    }
    StandInHarness harness;
    // An unset or non-numeric variable reads as 0, which asks for any free port. A port file that
    // cannot be written also ends the program here.
    if (!harness.listen(quint16(qEnvironmentVariableIntValue("DSH_STAND_IN_PORT")))) {
        fprintf(stderr, "dsh: cannot listen\n");
        return 1;
    }
    harness.watchProfile();
    return app.exec();
}
