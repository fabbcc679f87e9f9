#pragma once
// Turns the new-agent page's choices into a new agent account and a stored binding: a fresh
// connect code of the signed-in user, activation as an agent of the chosen host, the binding
// added to the list, then the account renamed (a failed rename is ignored); when the binding
// cannot be stored, the new account is deleted again. The runtime notices the new binding
// through the list; the creator starts nothing.
//
//   LocalAgentBinding b = co_await scope.read(localAgentCreatorProvider)->create(
//       hostId, std::nullopt, std::nullopt, "Scout", createdAt, folder);

#include "app/core/services/local_agent/local_agent_binding.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AgentConnectApi;
class AgentRepository;
class LocalAgentsNotifier;

// What the machine channel declared about a service and the identity of its scope.
struct DeclaredAgentService {
    QString serviceId;
    QString runCommand;
    QString scope;
};

struct ScopeAgentCredentials {
    QString agentId;
    QString userId;
    QString ownerId;
    QString conversationId;
    QString accessToken;
    QString refreshToken;
    QString nickname;
};

// The machine channel's stores as the creator reads them; without them there is no declaration.
struct MachineChannelLookups {
    std::function<Task<QList<DeclaredAgentService>>()> declarations;
    std::function<Task<std::optional<ScopeAgentCredentials>>(QString scope)> credentials;
};

class LocalAgentCreator {
public:
    LocalAgentCreator(std::shared_ptr<AgentRepository> repository, std::shared_ptr<AgentConnectApi> connectApi,
                      std::shared_ptr<LocalAgentsNotifier> agents, MachineChannelLookups machineChannel = {});

    // Fails with AgentConnectException, the user's REST client's errors, or the add's error.
    Task<LocalAgentBinding> create(QString hostId, std::optional<QString> hostProfile, std::optional<QString> model,
                                   QString nickname, QString createdAt, QString workdir);

private:
    Task<std::optional<LocalAgentBinding>> createOnDeclaredIdentity(const QString& hostId, const QString& nickname,
                                                                    const QString& createdAt, const QString& workdir);

    std::shared_ptr<AgentRepository> repository_;
    std::shared_ptr<AgentConnectApi> connectApi_;
    std::shared_ptr<LocalAgentsNotifier> agents_;
    MachineChannelLookups machineChannel_;
};

extern const Provider<std::shared_ptr<AgentConnectApi>> agentConnectApiProvider;
// The machine channel's stores for the creator; empty until the application binds the channel.
extern const Provider<MachineChannelLookups> machineChannelLookupsProvider;
extern const Provider<std::shared_ptr<LocalAgentCreator>> localAgentCreatorProvider;
