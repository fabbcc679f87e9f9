#pragma once
// Every action of the Local Agents tab: the master switch, creating and opening agents, and the
// three deletions (account on the service first, then the local side, then the lists). Each
// asynchronous step checks that its page is still shown and ends silently when it is not.
//
//   LocalAgentsPageActions actions(scope, page);
//   fireAndForget("localAgents.toggle", actions.masterToggle(false));

#include "app/core/services/local_agent/local_agent_binding.h"
#include "app/features/agents_cloud/data/agent_info.h"
#include "app/features/local_agents/presentation/channel_port.h"
#include "app/features/local_agents/presentation/local_agents_tab_rules.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

struct LocalAgentsAskRequest {
    QString title;
    QString message;
    QString confirmLabel;
    bool destructive = false;
};

// The confirmation the actions ask; the default is the app's confirmation dialog.
using LocalAgentsAsk = std::function<Task<bool>(QWidget* context, LocalAgentsAskRequest request)>;

// Opens the new-agent page for the offered services with one preselected; the default pushes
// the page inside a modal sheet.
using LocalAgentsCreateOpener = std::function<void(QWidget* context, QList<LocalAgentsHostPtr> offered, int initial)>;

class LocalAgentsPageActions {
public:
    LocalAgentsPageActions(ProviderContainer& scope, QWidget* page);

    void setAsk(LocalAgentsAsk ask) { ask_ = std::move(ask); }
    void setCreateOpener(LocalAgentsCreateOpener opener) { createOpener_ = std::move(opener); }

    Task<void> masterToggle(bool value);
    // The ready services a new agent may use, in added order.
    QList<LocalAgentsHostPtr> readyHosts() const;
    // Nothing without an offered service.
    void startCreate();
    // The add-capability sheet, then the offer to create an agent on what it added.
    Task<void> openAddService();
    void afterServiceAdded(const LocalAgentsHostPtr& added);
    void openChat(const LocalAgentBinding& binding);
    void openChannelChat(const LocalAgentsChannelCreds& creds);
    QString liveName(const LocalAgentBinding& binding) const;
    // The capabilities section of the settings window, with the service selected.
    void openServiceSettings(const LocalAgentsHostPtr& service);
    void openActivityLog();
    // The sites signed in to through sign-in doors, with their revoke controls.
    void openAuthorizedSites();
    void openChannelSkill();
    // The agents section of the settings window with the agent selected.
    std::function<void()> manageOpener(const LocalAgentBinding& binding);
    void managePipe(const LocalAgentsChannelPipe& pipe);
    // Selects the agent, reloads the agents and opens the settings window's agents section.
    static void openManagePage(ProviderContainer* scope, const QString& agentId);
    // The settings file of a device-channel identity's scope.
    void openChannelSettings(const QString& channelScope);

    // Failures end in "Couldn't delete it: …"; what was done before stays done.
    Task<void> deleteAgent(LocalAgentBinding binding);
    Task<void> deleteChannelAgent(LocalAgentsChannelAgent identity);
    Task<void> deletePipe(LocalAgentsChannelPipe pipe);

private:
    bool shown() const { return !page_.isNull(); }
    Task<bool> ask(LocalAgentsAskRequest request);
    QString channelName(const LocalAgentsChannelCreds& creds) const;
    // The service account first; "not found" counts as already gone.
    Task<void> deleteAccount(QString agentId);
    Task<void> removeLocal(QString agentId);
    Task<void> deleteChannelAgentNow(LocalAgentsChannelAgent identity);
    void reportDeleteFailure(const std::exception_ptr& error);

    ProviderContainer& scope_;
    QPointer<QWidget> page_;
    LocalAgentsAsk ask_;
    LocalAgentsCreateOpener createOpener_;
};
