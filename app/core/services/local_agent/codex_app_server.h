#pragma once
// One Codex turn on the tool's app server: a child started with "app-server" spoken to in
// JSON-RPC lines, which asks the owner (through the request's approval callback) before it
// runs a command, changes files or uses a tool, reports command activity live and can be
// interrupted. A null turn means no session could be opened (the caller then runs the turn
// in the one-shot mode); once the turn is started it always ends in a turn of its own.

#include "app/core/services/local_agent/local_agent_host.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class CodexAppServer {
public:
    CodexAppServer(QString codexHome, QString executable, std::optional<QString> keepEnvVar, QStringList skills);
    ~CodexAppServer();
    CodexAppServer(const CodexAppServer&) = delete;
    CodexAppServer& operator=(const CodexAppServer&) = delete;

    // Once per instance.
    Task<std::optional<HostTurn>> run(HostRunRequest request);
    void dispose();

    static QStringList launchArgs(const HostRunRequest& request);
    static QString composeInput(const HostRunRequest& request, const QStringList& skills);
    static std::pair<QString, Json> threadOpen(const HostRunRequest& request);
    static std::optional<QString> threadIdOf(const Json& response);
    static std::optional<QString> describeTurnFailure(const Json& params, bool failed);
    static HostTurn buildTurn(const std::optional<QString>& failure, const QList<Json>& items,
                              const std::optional<QString>& threadId);
    static std::optional<HostActivity> activityOf(const QString& method, const Json& item);
    static std::optional<QString> innerCommandOf(const Json& itemOrParams);
    static bool isApprovalMethod(const QString& method);
    // Texts from the catalogue of the active locale.
    static HostApprovalRequest approvalRequestOf(const QString& method, const Json& params, const Json* item);
    static Json approvalResultFor(const QString& method, const Json& params, bool approved);
    static std::optional<QString> commandHeadOf(const Json& params);
    static QStringList changedPathsOf(const Json* item);

    struct State;

private:
    std::shared_ptr<State> state_;
};
