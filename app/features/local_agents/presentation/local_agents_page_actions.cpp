/*
 * Turns the tab's clicks into work: state is read from the providers at the moment of the call, a
 * question goes through `ask` where one is needed, and the outcome lands in a provider, a modal
 * sheet or the settings window. Creation runs from `readyHosts` into `createOpener_`, both for
 * `startCreate` and after a service was added. The deletions share `deleteAccount`, which throws
 * on a real failure and so stops the local steps behind it; the method that asked the question
 * catches that and hands it to `reportDeleteFailure`. `page_` is a weak pointer, so it turns null
 * when the page is destroyed during an await.
 */
#include "app/features/local_agents/presentation/local_agents_page_actions.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/shell/settings_window_port.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "app/features/local_agents/presentation/add_service_sheet.h"
#include "app/features/local_agents/presentation/agent_chat_handoff.h"
#include "app/features/local_agents/presentation/activity_log_page.h"
#include "app/features/local_agents/presentation/authorized_sites_pane.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/local_agents/presentation/agent_document_editors.h"
#include "app/features/local_agents/presentation/channel_settings_editor.h"
#include "app/features/local_agents/presentation/channel_setup_page.h"
#include "app/features/local_agents/presentation/create_local_agent_page.h"
#include "app/features/local_agents/presentation/service_settings_pane.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QMetaObject>

namespace {

constexpr Logger kLocalAgentsTabLog("LocalAgentsTab");

Task<bool> askWithAppDialog(QWidget* context, LocalAgentsAskRequest r)
{
    // The dialog's task is named before it is awaited: temporaries inside a co_await expression
    // are not safe with this compiler.
    AppConfirmOptions options;
    options.destructive = r.destructive;
    Task<bool> asked = showAppConfirmDialog(context, r.title, r.message, r.confirmLabel, options);
    co_return co_await std::move(asked);
}

// The page is built here, before the coroutine starts, and travels as a plain parameter. The
// lambda captures nothing on purpose: a coroutine copies its parameters into its own frame, but
// captures live in the lambda object, which is gone once this statement ends while the sheet is
// still open.
void openCreatePageInSheet(QWidget* context, QList<LocalAgentsHostPtr> offered, int initial, ProviderContainer* scope)
{
    auto* page = new CreateLocalAgentPage(*scope, std::move(offered), initial);
    fireAndForget("localAgents.create.open", [](QWidget* c, QWidget* p) -> Task<void> {
        Task<QVariant> pushed = pushModalSubPage(c, p, appL10n().localAgentsCreateTitle());
        co_await std::move(pushed);
    }(context, page));
}

} // namespace

LocalAgentsPageActions::LocalAgentsPageActions(ProviderContainer& scope, QWidget* page)
    : scope_(scope), page_(page), ask_(askWithAppDialog)
{
    // The default opener holds the container's address instead of `this`, so it doesn't depend on
    // the actions object. The container must outlive it.
    ProviderContainer* s = &scope;
    createOpener_ = [s](QWidget* context, QList<LocalAgentsHostPtr> offered, int initial) {
        openCreatePageInSheet(context, std::move(offered), initial, s);
    };
}

// Asks through the replaceable `ask_` and counts a yes only if the page survived the question. A
// page closed while the dialog was up therefore gives false, and callers can treat false as "stop"
// without a check of their own.
Task<bool> LocalAgentsPageActions::ask(LocalAgentsAskRequest request)
{
    if (!shown()) co_return false;
    Task<bool> asked = ask_(page_.data(), std::move(request));
    const bool yes = co_await std::move(asked);
    co_return yes && shown();
}

Task<void> LocalAgentsPageActions::masterToggle(bool value)
{
    const AppLocalizations& l = appL10n();
    // Only switching off while bindings exist needs a confirmation. Switching on, or switching off
    // with no agents bound, goes straight through.
    if (!value && !scope_.read(localAgentsProvider.notifier)->bindings().isEmpty()) {
        LocalAgentsAskRequest request{l.localAgentsDisableTitle(), l.localAgentsDisableBody(), l.localAgentsDisableConfirm()};
        Task<bool> asked = ask(std::move(request));
        if (!co_await std::move(asked)) co_return;
    }
    // The released state changes at once, before the setting is stored, so its watchers don't wait
    // for the write. A declined question has returned above and leaves both untouched.
    scope_.read(localAgentsReleasedProvider.notifier)->setState(value);
    Task<void> storing = scope_.read(localAgentsEnabledProvider.notifier)->setEnabled(value);
    co_await std::move(storing);
    if (!value || !shown()) co_return;
    ProviderContainer* s = &scope_;
    // The probe refresh is queued on the page, so it starts from the event loop after this
    // coroutine has moved on, and Qt drops the call if the page is destroyed first. It matters
    // only after switching on, hence the early return above.
    QMetaObject::invokeMethod(
        page_.data(),
        [s] { fireAndForget("localAgents.probe.refresh", s->read(localAgentHostProbeProvider.notifier)->refresh()); },
        Qt::QueuedConnection);
}

// Narrows in two steps: the hosts pick the services that are ready, given the added ids, the API
// configs and the probe results, then `localAgentsOfferedForNewAgent` takes out channel hosts that
// are already bound. Everything is read anew on each call, so the list is a snapshot and should
// not be kept across an await.
QList<LocalAgentsHostPtr> LocalAgentsPageActions::readyHosts() const
{
    const QList<QString> added = scope_.read(addedLocalAgentServicesProvider);
    const ApiServiceState api = scope_.read(apiServiceConfigProvider);
    const LocalAgentHostProbes probes = scope_.read(localAgentHostProbeProvider);
    const QList<LocalAgentsHostPtr> ready =
        scope_.read(localAgentHostsProvider)->readyServices(QStringList(added), api.configs, probes.readiness());
    return localAgentsOfferedForNewAgent(ready, scope_.read(localAgentsChannelPortProvider).declaredIds(),
                                         scope_.read(localAgentsProvider.notifier)->bindings());
}

void LocalAgentsPageActions::startCreate()
{
    const QList<LocalAgentsHostPtr> offered = readyHosts();
    if (offered.isEmpty() || !shown()) return;
    // Index 0 preselects the first offered service; the empty check above keeps that index valid.
    createOpener_(page_.data(), offered, 0);
}

Task<void> LocalAgentsPageActions::openAddService()
{
    if (!shown()) co_return;
    PushAsModalOptions options;
    options.title = appL10n().localAgentsAddService();
    Task<QVariant> opened = pushAsModal(page_.data(), new AddLocalAgentServiceSheet(scope_), std::move(options));
    const QVariant result = co_await std::move(opened);
    // A sheet closed without adding anything returns a value that holds no host, and the flow ends
    // here without a further question. A null host inside the value is caught separately below.
    if (!result.canConvert<LocalAgentsHostPtr>() || !shown()) co_return;
    const LocalAgentsHostPtr added = result.value<LocalAgentsHostPtr>();
    if (!added) co_return;
    const AppLocalizations& l = appL10n();
    LocalAgentsAskRequest request{l.localAgentsServiceAddedTitle(added->displayName()), l.localAgentsServiceAddedBody(),
                                  l.localAgentsCreateTitle()};
    Task<bool> asked = ask(std::move(request));
    if (!co_await std::move(asked)) co_return;
    afterServiceAdded(added);
}

// Rereads the ready hosts, because the list from before the sheet can't contain the new service.
// If the probes don't report it as ready yet, `localAgentsOfferedWithAdded` appends it, so the
// service the user just added is preselected either way.
void LocalAgentsPageActions::afterServiceAdded(const LocalAgentsHostPtr& added)
{
    if (!shown() || !added) return;
    auto [offered, initial] = localAgentsOfferedWithAdded(readyHosts(), added);
    createOpener_(page_.data(), std::move(offered), initial);
}

QString LocalAgentsPageActions::liveName(const LocalAgentBinding& binding) const
{
    return localAgentDisplayName(scope_.read(userCacheProvider)->peek(binding.userId), binding);
}

QString LocalAgentsPageActions::channelName(const LocalAgentsChannelCreds& creds) const
{
    return localAgentDisplayNameOf(scope_.read(userCacheProvider)->peek(creds.userId), creds.nickname);
}

void LocalAgentsPageActions::openChat(const LocalAgentBinding& binding)
{
    if (!shown()) return;
    finishAndOpenChat(page_.data(), liveName(binding), binding.userId, 0, scope_, binding.conversationId);
}

void LocalAgentsPageActions::openChannelChat(const LocalAgentsChannelCreds& creds)
{
    if (!shown()) return;
    finishAndOpenChat(page_.data(), channelName(creds), creds.userId, 0, scope_, creds.conversationId);
}

void LocalAgentsPageActions::openServiceSettings(const LocalAgentsHostPtr& service)
{
    if (!shown() || !service) return;
    // The selection is written before the window opens, so the capabilities section can find it
    // from the start. It is also kept when no opener is installed.
    scope_.read(selectedSettingsServiceIdProvider.notifier)->setState(service->id());
    const SettingsWindowOpener opener = scope_.read(settingsWindowOpenerProvider);
    if (opener.open) opener.open(std::nullopt, SettingsSection::capabilities);
}

void LocalAgentsPageActions::openActivityLog()
{
    if (!shown()) return;
    fireAndForget("localAgents.activity", showActivityLog(page_.data(), scope_));
}

void LocalAgentsPageActions::openAuthorizedSites()
{
    if (!shown()) return;
    fireAndForget("localAgents.sites", [](QWidget* c, QWidget* p) -> Task<void> {
        PushAsModalOptions options;
        options.title = appL10n().localAgentsDoorTitle();
        options.size = DesktopModalSize::compact;
        options.adaptiveHeight = true;
        Task<QVariant> opened = pushAsModal(c, p, std::move(options));
        co_await std::move(opened);
    }(page_.data(), new AuthorizedSitesPane(scope_.read(preferenceStoreProvider))));
}

void LocalAgentsPageActions::openChannelSkill()
{
    if (!shown()) return;
    fireAndForget("localAgents.skill", [](QWidget* c, QWidget* p) -> Task<void> {
        PushAsModalOptions options;
        options.title = QStringLiteral("SKILL.md");
        options.adaptiveHeight = true;
        Task<QVariant> opened = pushAsModal(c, p, std::move(options));
        co_await std::move(opened);
    }(page_.data(), new ChannelSetupPage(scope_)));
}

// The returned callback may run much later, so it copies the agent id and the container's address
// and refers neither to the binding nor to this object. That is why `openManagePage` is static.
std::function<void()> LocalAgentsPageActions::manageOpener(const LocalAgentBinding& binding)
{
    ProviderContainer* s = &scope_;
    const QString agentId = binding.agentId;
    return [s, agentId] { openManagePage(s, agentId); };
}

void LocalAgentsPageActions::managePipe(const LocalAgentsChannelPipe& pipe)
{
    if (!shown()) return;
    openManagePage(&scope_, pipe.creds.agentId);
}

void LocalAgentsPageActions::openManagePage(ProviderContainer* scope, const QString& agentId)
{
    scope->read(selectedAgentIdProvider.notifier)->setState(agentId);
    // The reload is started but not awaited: the settings window can open while the agents are
    // still loading.
    fireAndForget("localAgents.manage.reload", scope->read(myAgentsProvider.notifier)->load());
    const SettingsWindowOpener opener = scope->read(settingsWindowOpenerProvider);
    if (opener.open) opener.open(std::nullopt, SettingsSection::agents);
}

void LocalAgentsPageActions::openChannelSettings(const QString& channelScope)
{
    if (!shown()) return;
    fireAndForget("localAgents.channel.settings", [](QWidget* c, QWidget* p) -> Task<void> {
        Task<QVariant> pushed = pushModalSubPage(c, p, appL10n().machineChannelSettingsTitle());
        co_await std::move(pushed);
    }(page_.data(), new ChannelSettingsEditorPage(scope_, channelScope)));
}

// Succeeds when the account was deleted or when the service says it no longer exists; any other
// error is thrown again. Accepting "not found" lets a deletion be repeated: if the account went
// but a local step failed, the next attempt passes this point and finishes the rest.
Task<void> LocalAgentsPageActions::deleteAccount(QString agentId)
{
    std::exception_ptr failure;
    try {
        Task<void> deleting = scope_.read(agentRepositoryProvider)->deleteAgent(agentId);
        co_await std::move(deleting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !localAgentAlreadyGone(failure)) std::rethrow_exception(failure);
}

Task<void> LocalAgentsPageActions::removeLocal(QString agentId)
{
    // The runtime is stopped before the binding is removed, so the agent isn't left running
    // without an entry in the list. If stopping throws, the binding stays.
    Task<void> stopping = scope_.read(localAgentRuntimeProvider)->stop(agentId);
    co_await std::move(stopping);
    Task<void> removing = scope_.read(localAgentsProvider.notifier)->remove(agentId);
    co_await std::move(removing);
}

// The failure is logged even when the page is gone; only the snack needs a page to appear on.
void LocalAgentsPageActions::reportDeleteFailure(const std::exception_ptr& error)
{
    kLocalAgentsTabLog.w("delete failed", humanError(error).toStdString());
    if (shown()) showAppSnack(page_.data(), appL10n().localAgentsDeleteFailed(humanError(error)), AppSnackType::error);
}

Task<void> LocalAgentsPageActions::deleteAgent(LocalAgentBinding binding)
{
    // An agent whose conversation also belongs to a channel identity is deleted as that identity.
    // `deleteChannelAgent` asks its own question and removes the matching binding too, so
    // returning right after it avoids a second question and a second deletion.
    for (const LocalAgentsChannelAgent& identity : scope_.read(localAgentsChannelPortProvider).agentList()) {
        if (identity.creds.conversationId != binding.conversationId) continue;
        co_await deleteChannelAgent(identity);
        co_return;
    }
    const AppLocalizations& l = appL10n();
    LocalAgentsAskRequest request{l.localAgentsDeleteTitle(liveName(binding)), l.localAgentsDeleteBody(),
                                  l.localAgentsDeleteAction(), true};
    Task<bool> asked = ask(std::move(request));
    if (!co_await std::move(asked)) co_return;
    std::exception_ptr failure;
    try {
        // The order is the rule here: when `deleteAccount` throws, `removeLocal` is skipped and
        // the agent stays on the board, where the deletion can be tried again.
        co_await deleteAccount(binding.agentId);
        co_await removeLocal(binding.agentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) reportDeleteFailure(failure);
}

Task<void> LocalAgentsPageActions::deleteChannelAgent(LocalAgentsChannelAgent identity)
{
    const AppLocalizations& l = appL10n();
    LocalAgentsAskRequest request{l.localAgentsDeleteTitle(channelName(identity.creds)), l.machineChannelDeleteBody(),
                                  l.localAgentsDeleteAction(), true};
    Task<bool> asked = ask(std::move(request));
    if (!co_await std::move(asked)) co_return;
    std::exception_ptr failure;
    try {
        co_await deleteChannelAgentNow(identity);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) reportDeleteFailure(failure);
}

// Does the work without asking: the account, then the channel's own record by scope, then a local
// binding to the same conversation. An exception in one step leaves the later ones undone.
Task<void> LocalAgentsPageActions::deleteChannelAgentNow(LocalAgentsChannelAgent identity)
{
    co_await deleteAccount(identity.creds.agentId);
    const LocalAgentsChannelPort port = scope_.read(localAgentsChannelPortProvider);
    // The port's operations are optional callables; an empty one is skipped, because calling an
    // empty `std::function` throws.
    if (port.deleteAgent) co_await port.deleteAgent(identity.scope);
    for (const LocalAgentBinding& b : scope_.read(localAgentsProvider.notifier)->bindings()) {
        if (b.conversationId != identity.creds.conversationId) continue;
        co_await removeLocal(b.agentId);
        // One binding is removed at most. Leaving the loop here also means it doesn't go on
        // through the bindings after `removeLocal` has changed them.
        break;
    }
}

Task<void> LocalAgentsPageActions::deletePipe(LocalAgentsChannelPipe pipe)
{
    const AppLocalizations& l = appL10n();
    LocalAgentsAskRequest request{l.localAgentsDeleteTitle(channelName(pipe.creds)), l.machinePipeDeleteBody(),
                                  l.localAgentsDeleteAction(), true};
    Task<bool> asked = ask(std::move(request));
    if (!co_await std::move(asked)) co_return;
    std::exception_ptr failure;
    try {
        // A pipe has no binding to remove, so the port's `deletePipe` takes the place of
        // `removeLocal`, keyed by agent id and not by scope.
        co_await deleteAccount(pipe.creds.agentId);
        const LocalAgentsChannelPort port = scope_.read(localAgentsChannelPortProvider);
        if (port.deletePipe) co_await port.deletePipe(pipe.creds.agentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) reportDeleteFailure(failure);
}
