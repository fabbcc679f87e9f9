/*
 * Creates an agent binding by one of two paths and adds it to the local list. For a
 * machine-channel host, create first tries the identity that declared the service, and goes on to
 * the second path only when that service has its own run command. The second path trades a connect
 * code for a fresh account and deletes that account again if the binding cannot be added. On both
 * paths the nickname goes to the service after the binding is stored, and a standard exception
 * from that call is logged without failing the creation.
 */
#include "app/features/local_agents/logic/create_local_agent.h"

#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "platform/log/logger.h"
#include "platform/state/ports.h"

namespace {

const Logger creatorLog{"local_agents.create"};

} // namespace

LocalAgentCreator::LocalAgentCreator(std::shared_ptr<AgentRepository> repository,
                                     std::shared_ptr<AgentConnectApi> connectApi,
                                     std::shared_ptr<LocalAgentsNotifier> agents, MachineChannelLookups machineChannel)
    : repository_(std::move(repository)), connectApi_(std::move(connectApi)), agents_(std::move(agents)),
      machineChannel_(std::move(machineChannel))
{
}

// Returns none only when the service has its own run command, which sends create on to the
// connect-code path. A missing declaration or missing credentials throws instead, so no fresh
// account is made in those cases.
Task<std::optional<LocalAgentBinding>> LocalAgentCreator::createOnDeclaredIdentity(const QString& hostId,
                                                                                   const QString& nickname,
                                                                                   const QString& createdAt,
                                                                                   const QString& workdir)
{
    QList<DeclaredAgentService> declarations;
    // An unset lookup leaves the list empty and so ends in the same exception as a service that
    // was never declared.
    if (machineChannel_.declarations) declarations = co_await machineChannel_.declarations();
    std::optional<DeclaredAgentService> declared;
    // The loop runs to the end, so when several declarations share the service id, the last one
    // wins.
    for (const DeclaredAgentService& d : declarations)
        if (d.serviceId == hostId) declared = d;
    if (!declared)
        throw AgentConnectException(QStringLiteral("this service has no live declaration \u2014 re-open the tool that "
                                                   "declared it and let it knock again"));
    // A service with its own run command gets an account of its own like any other host.
    if (!declared->runCommand.isEmpty()) co_return std::nullopt;

    std::optional<ScopeAgentCredentials> creds;
    // Credentials are looked up by the declaration's scope, not by the host id, so services
    // declared under one scope share one agent identity.
    if (machineChannel_.credentials) creds = co_await machineChannel_.credentials(declared->scope);
    if (!creds)
        throw AgentConnectException(QStringLiteral("the declaring identity is missing on this machine \u2014 the service "
                                                   "must knock again before an agent can be created on it"));
    LocalAgentBinding b;
    b.agentId = creds->agentId;
    b.userId = creds->userId;
    b.ownerId = creds->ownerId;
    b.conversationId = creds->conversationId;
    b.accessToken = creds->accessToken;
    b.refreshToken = creds->refreshToken;
    b.hostId = hostId;
    b.workdir = workdir;
    b.nickname = nickname;
    b.createdAt = createdAt;
    // A failed add passes straight to the caller. Nothing is deleted here, because this path
    // created no account.
    co_await agents_->add(b);
    // The service is called only for a non-empty name that differs from the one the identity
    // already has. The binding keeps the chosen nickname even when the rename fails.
    if (!nickname.isEmpty() && nickname != creds->nickname) {
        try {
            co_await connectApi_->setNickname(creds->accessToken, nickname);
        } catch (const std::exception& e) {
            creatorLog.w("cannot rename the agent", errorText(e));
        }
    }
    co_return b;
}

// The parameters are taken by value, so the coroutine frame owns them across every suspension.
// That is also why createOnDeclaredIdentity can take references: create awaits it while these
// copies are alive.
Task<LocalAgentBinding> LocalAgentCreator::create(QString hostId, std::optional<QString> hostProfile,
                                                  std::optional<QString> model, QString nickname, QString createdAt,
                                                  QString workdir)
{
    if (adapterIdOf(hostId) == u"machine-channel") {
        std::optional<LocalAgentBinding> onIdentity = co_await createOnDeclaredIdentity(hostId, nickname, createdAt, workdir);
        if (onIdentity) co_return *onIdentity;
    }

    const Json minted = co_await repository_->createConnectCode();
    const Json* code = json::find(minted, "code");
    // A missing code and one that is not a string both become an empty string, so a single check
    // below covers every unusable answer.
    const QString connectCode = code && code->is_string() ? QString::fromStdString(code->get<std::string>()) : QString();
    if (connectCode.isEmpty()) throw AgentConnectException(QStringLiteral("server returned no connect code"));

    const AgentActivation activation = co_await connectApi_->connect(connectCode, hostId);
    LocalAgentBinding b;
    b.agentId = activation.agentId;
    b.userId = activation.userId;
    b.ownerId = activation.ownerId;
    b.conversationId = activation.conversationId;
    b.accessToken = activation.accessToken;
    b.refreshToken = activation.refreshToken;
    b.hostId = hostId;
    b.workdir = workdir;
    b.hostProfile = hostProfile;
    b.nickname = nickname;
    b.createdAt = createdAt;
    // A model of blanks counts as no choice: "  " trims to nothing and b.model keeps its default,
    // while " x " is stored as "x".
    const QString trimmedModel = model.value_or(QString()).trimmed();
    if (!trimmedModel.isEmpty()) b.model = trimmedModel;

    // C++ does not allow co_await inside a catch handler, so the exception is kept here and the
    // account is deleted after the handler has ended.
    std::exception_ptr addFailed;
    try {
        co_await agents_->add(b);
    } catch (...) {
        addFailed = std::current_exception();
    }
    if (addFailed) {
        // The account exists only on the service now: remove it, so no agent is left that no
        // binding here can ever reach.
        try {
            co_await repository_->deleteAgent(activation.agentId);
        } catch (const std::exception& e) {
            creatorLog.w("the new agent's account stays on the service", errorText(e));
        }
        // The caller gets the add's own error, even when the deletion also failed and was logged.
        std::rethrow_exception(addFailed);
    }
    if (!nickname.isEmpty()) {
        try {
            co_await connectApi_->setNickname(activation.accessToken, nickname);
        } catch (const std::exception& e) {
            creatorLog.w("cannot rename the agent", errorText(e));
        }
    }
    co_return b;
}

const Provider<std::shared_ptr<AgentConnectApi>> agentConnectApiProvider{
    "agentConnectApi", [](Ref&) { return std::make_shared<AgentConnectApi>(); }};

// With this default both lookups are unset, so creating an agent on a machine-channel host ends in
// the "no live declaration" error.
const Provider<MachineChannelLookups> machineChannelLookupsProvider{"machineChannelLookups",
                                                                    [](Ref&) { return MachineChannelLookups{}; }};
const PortDeclaration machineChannelLookupsPort = declarePort(
    machineChannelLookupsProvider, PORT_MEMBER(MachineChannelLookups, declarations), PORT_MEMBER(MachineChannelLookups, credentials));

const Provider<std::shared_ptr<LocalAgentCreator>> localAgentCreatorProvider{"localAgentCreator", [](Ref& ref) {
    return std::make_shared<LocalAgentCreator>(ref.watch(agentRepositoryProvider), ref.watch(agentConnectApiProvider),
                                               ref.watch(localAgentsProvider.notifier), ref.watch(machineChannelLookupsProvider));
}};
