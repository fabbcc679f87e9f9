#pragma once
// The loopback HTTP service that coding sessions call: a random port on 127.0.0.1, a bearer
// token minted per run and published in the discovery file, JSON verbs routed to the runtime,
// and the session's waiting owner messages handed out on the back of its replies.
//
//   MachineChannelServer server(MachineChannelServer::mintToken(), inbox, presence, verbs, hooks);
//   const quint16 port = server.start();
//   server.writeDiscovery(supportDir + "/machine_channel.json");

#include "app/features/local_agents/logic/machine_channel/machine_channel_controller.h"
#include "platform/async/task.h"
#include "platform/http_server/http_request.h"
#include "platform/http_server/http_response.h"
#include "platform/json/json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class HttpServer;
class MachineInbox;
class SessionPresence;

// What a verb answers: an error (the request was wrong), a blocked text (nothing reached the
// owner) and extra reply fields.
struct MachineVerbOutcome {
    std::optional<QString> error;
    std::optional<QString> blocked;
    Json extra = Json::object();
};

struct DeclaredServiceSpec {
    QString serve;
    QString run;
    QStringList models;
    QStringList efforts;
    QString native;
};

struct MachineVerbHandlers {
    std::function<Task<MachineVerbOutcome>(MachineAsk ask)> ask;
    std::function<Task<MachineVerbOutcome>(QString text, QString source, QString sessionId, QString scope)> notify;
    std::function<Task<int>(bool away, QString sessionId)> away;
    std::function<Task<MachineVerbOutcome>(QString scope)> token;
    std::function<Task<MachineVerbOutcome>(QString scope, QString conversation, int limit)> fetch;
    // "send", "transcript", "prompts" and "prompts/submit"; none: the verb is refused.
    std::function<Task<MachineVerbOutcome>(QString verb, Json body, QString sessionId, QString scope)> other;
};

struct MachineRegistrationHooks {
    std::function<void(QString cwd, QString scope)> recordProject;
    std::function<void(QString sessionId, QString cwd, QString scope)> spawnBind;
    std::function<void(QString scope, QString name)> setScopeName;
    std::function<void(QString scope, DeclaredServiceSpec spec)> declareService;
    std::function<void(QString scope)> ensureSkillMainAgent;
    std::function<std::optional<QString>(QString scope)> serveError;
    std::function<std::optional<QString>(QString scope)> serveOk;
};

class MachineChannelServer {
public:
    MachineChannelServer(QString token, MachineInbox& inbox, SessionPresence& presence, MachineVerbHandlers verbs,
                         MachineRegistrationHooks hooks);
    ~MachineChannelServer();

    // Binds 127.0.0.1 on a free port; raises std::runtime_error when it cannot.
    quint16 start();
    // Closes the listening socket and drops open connections.
    void stop();
    std::optional<quint16> port() const;
    const QString& token() const { return token_; }

    // {"version":1,"port","token"}, private to the user, written through a temporary file.
    void writeDiscovery(const QString& file) const;

    // 32 random bytes, base64url without padding (43 characters).
    static QString mintToken();
    // The text of "token" in a discovery file, or none.
    static std::optional<QString> discoveryToken(const QString& file);
    // The scope named by "agent": trimmed, lower-cased, ^[a-z0-9_-]{1,24}$, else the default "".
    static QString scopeOf(const Json& body);

    Task<HttpResponse> route(HttpRequest request);

private:
    Task<HttpResponse> dispatch(QString verb, HttpRequest request);
    HttpResponse registerSession(const Json& body);
    Task<HttpResponse> postAsk(Json body);
    Task<HttpResponse> postNotify(Json body);
    Task<HttpResponse> postAway(Json body);
    Task<HttpResponse> postToken(Json body);
    Task<HttpResponse> postFetch(Json body);
    Task<HttpResponse> postOther(QString verb, Json body);
    struct CallContext {
        QString sessionId; // the known id, else empty
        bool unknown = false; // a non-empty id that no session has
        QString scope;
    };
    // Touches a known session and resolves the scope of the call.
    CallContext contextOf(const Json& body);
    HttpResponse verbResponse(const MachineVerbOutcome& outcome, const CallContext& call, Json head = Json::object());

    QString token_;
    MachineInbox& inbox_;
    SessionPresence& presence_;
    MachineVerbHandlers verbs_;
    MachineRegistrationHooks hooks_;
    std::unique_ptr<HttpServer> http_;
};

// The body as the verbs read it: strict UTF-8; empty, null and non-objects read as {}.
Json readMachineBody(const QByteArray& bytes);
// A text key: a string, or empty when absent or null; any other type raises.
QString machineTextKey(const Json& body, const char* key);
// The display width of a button label: wide East Asian characters count 2.
int machineOptionWidth(const QString& option);
