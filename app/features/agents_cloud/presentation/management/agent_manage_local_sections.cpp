// The sections of the management page for agents that live on this computer: model settings,
// the pipe pool and pipe card of the device channel, and the local deletion.
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"

#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/agents_cloud/presentation/management/agent_profile_editor.h"

#include "app/core/router/desktop_layout.h"
#include "app/core/services/local_agent/dsh_host.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/logic/agent_manage_ports.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page_parts.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_rules.h"
#include "app/features/local_agents/logic/agent_knobs.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/features/local_agents/logic/runtime/local_agent_runtime_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace {

constexpr Logger agentManageLocalLog{"agents.manage.local"};

// The key is what a row's onChanged later hands to an apply method; the label is what the user
// reads.
QList<PanelPopupOption> agentManagePopupOptions(const QList<QPair<QString, QString>>& pairs)
{
    QList<PanelPopupOption> out;
    for (const auto& [key, label] : pairs) out.append({key, label});
    return out;
}

// A divider goes before each row but the first: three rows give five children, and a single row
// gets no divider.
QWidget* agentManageLocalCard(const QList<QWidget*>& rows)
{
    QList<QWidget*> children;
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) children << new PanelRowDivider();
        children << rows[i];
    }
    return new PanelCard(children);
}

// The session id alone decides between idle and bound, while the name shown for a bound pipe comes
// from its directory. A pipe with an affinity directory but no session therefore still reads as
// idle.
QString agentManagePipeBinding(const MachinePipe& pipe)
{
    const AppLocalizations& l = appL10n();
    return pipe.boundSessionId.isEmpty() ? l.machinePipeCardIdle() : l.machinePipeCardBound(projectLabelOf(pipe.affinityCwd));
}

} // namespace

// Goes from the page's binding to its host id and looks that up among the known hosts. The result
// is null without a binding or a host list, so callers test it before use.
std::shared_ptr<const LocalAgentHost> AgentManagePage::host() const
{
    const std::optional<LocalAgentBinding> binding = localBinding();
    if (!binding) return nullptr;
    const std::shared_ptr<const LocalAgentHosts> hosts = scope_.read(localAgentHostsProvider);
    return hosts ? hosts->localAgentHostById(binding->hostId) : nullptr;
}

// Finds the main agent of a channel scope in two steps: the scope gives the channel's agent view,
// and that view's conversation id gives the binding. The first view with the scope decides; if no
// binding shares its conversation, the answer is none and later views are not tried.
std::optional<LocalAgentBinding> AgentManagePage::mainAgentBindingOfScope(const QString& scope) const
{
    for (const MachineAgentView& view : scope_.read(machineChannelAgentsProvider)) {
        if (view.scope != scope) continue;
        for (const LocalAgentBinding& b : scope_.read(localAgentsProvider.notifier)->bindings())
            if (b.conversationId == view.creds.conversationId) return b;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> AgentManagePage::currentEffort() const
{
    // The flag is needed because the override may itself be empty. If the binding says "high" and
    // the user picks the entry without a level, the override is empty but set, and the answer must
    // be no level, not "high".
    if (effortSet_) return effortOverride_;
    const std::optional<LocalAgentBinding> b = localBinding();
    return b ? b->effort : std::nullopt;
}

std::optional<int> AgentManagePage::currentHeartbeat() const
{
    // As with the effort, a heartbeat just switched off is an empty override, which the flag tells
    // apart from one never touched.
    if (heartbeatSet_) return heartbeatOverride_;
    const std::optional<LocalAgentBinding> b = localBinding();
    return b ? b->heartbeatMinutes : std::nullopt;
}

QString AgentManagePage::currentCharacter() const
{
    // No extra flag is needed here, since a chosen character is always a key and is not cleared.
    // Without a choice on the page or in the binding, the balanced character applies.
    if (characterOverride_) return *characterOverride_;
    const std::optional<LocalAgentBinding> b = localBinding();
    if (b && b->character) return *b->character;
    return kAgentCharacterBalanced;
}

// Gives the model list for a host of the harness type and none for other hosts. The list may still
// be loading, in which case the answer is none for now and the subscription renders the page again
// when the provider changes.
std::optional<DshModelCatalog> AgentManagePage::harnessCatalog(const LocalAgentHost& host)
{
    if (!dynamic_cast<const DeepseekHarnessHost*>(&host)) return std::nullopt;
    // Each render comes through here, so the subscription is made once and kept; subscribing again
    // on every render would pile up work for each change of the catalog.
    if (!catalogSub_.active())
        catalogSub_ = scope_.listen(harnessModelCatalogProvider, [this](const AsyncValue<std::optional<DshModelCatalog>>&) { render(); });
    const AsyncValue<std::optional<DshModelCatalog>> catalog = scope_.read(harnessModelCatalogProvider);
    const std::optional<DshModelCatalog>* listed = catalog.valueOrNull();
    return listed ? *listed : std::nullopt;
}

// Builds the section from the host's knobs: a row for model, effort or character appears when the
// host offers it, while the heartbeat row and its note are there even without a host. Values come
// from the page's overrides first and the binding second, so a choice is shown before its save has
// finished.
QList<QWidget*> AgentManagePage::buildModelSettings(const LocalAgentBinding& binding)
{
    const AppLocalizations& l = appL10n();
    const std::shared_ptr<const LocalAgentHost> h = host();
    QList<QWidget*> rows;
    if (h) {
        // Kept as a named copy because the config pointer found in it is used in the statements
        // that follow.
        const ApiServiceState services = scope_.read(apiServiceConfigProvider);
        const ApiServiceConfig* config = services.configs.find(h->id());
        const AgentKnobVocabulary knobs =
            resolveAgentKnobs(config ? std::optional<ApiServiceConfig>(*config) : std::nullopt, *h, harnessCatalog(*h));
        const AgentManagePorts ports = scope_.read(agentManagePortsProvider);
        // The model field is supplied through a port; if none is bound, the row is left out and
        // the other settings still appear.
        if (knobs.hasModels() && ports.modelField) {
            const bool free = knobs.freeModelNames;
            AgentManageModelFieldInputs inputs{.models = knobs.models,
                                               .value = modelOverride_.value_or(binding.model.value_or(QString())),
                                               .defaultModel = knobs.defaultModel,
                                               .allowCustom = free,
                                               .onChanged = [this, free](QString text) { applyModel(text, free); }};
            // The row is laid out by hand because the port supplies a finished field widget; the
            // panel paddings keep it in line with the rows around it.
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("agent-manage-model"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(PanelLook::kRowPaddingH, PanelLook::kRowPaddingV, PanelLook::kRowPaddingH, PanelLook::kRowPaddingV);
            line->addWidget(new QLabel(l.localAgentsApiModel()));
            line->addStretch();
            line->addWidget(ports.modelField(std::move(inputs), row));
            rows << row;
        }
        if (knobs.hasEfforts()) {
            const std::optional<QString> effort = currentEffort();
            auto* row = new PanelPopupRow({.label = l.localAgentsReasoningEffort(),
                                           .options = agentManagePopupOptions(agentEffortOptions(knobs.efforts)),
                                           .value = effort.value_or(QString()),
                                           .muted = !effort,
                                           .onChanged = [this](const QString& key) { applyEffort(key); }});
            row->setObjectName(QStringLiteral("agent-manage-effort"));
            rows << row;
        }
        if (agentHostIsApiModel(*h)) {
            const QString character = currentCharacter();
            auto* row = new PanelPopupRow({.label = l.localAgentsCharacter(),
                                           .options = agentManagePopupOptions(agentCharacterOptions()),
                                           .value = character,
                                           .muted = character == kAgentCharacterBalanced,
                                           .onChanged = [this](const QString& key) { applyCharacter(key); }});
            row->setObjectName(QStringLiteral("agent-manage-character"));
            rows << row;
        }
    }
    const std::optional<int> heartbeat = currentHeartbeat();
    auto* wake = new PanelPopupRow({.label = l.localAgentsHeartbeat(),
                                    .options = agentManagePopupOptions(agentHeartbeatOptions()),
                                    .value = agentHeartbeatKey(heartbeat),
                                    .muted = agentHeartbeatIsOff(heartbeat),
                                    .onChanged = [this](const QString& key) { applyHeartbeat(key); }});
    wake->setObjectName(QStringLiteral("agent-manage-heartbeat"));
    rows << wake;
    auto* note = new PanelFootNote(agentHeartbeatFootNote(heartbeat));
    note->setObjectName(QStringLiteral("agent-manage-heartbeat-note"));
    return {new PanelSectionTitle(l.agentSectionRuntime()), agentManageLocalCard(rows), note};
}

// Starts the save and returns without waiting. The apply methods therefore keep the choice in an
// override and render from that.
void AgentManagePage::replaceBinding(const LocalAgentBinding& next)
{
    fireAndForget("agents.manage.knobs", scope_.read(localAgentsProvider.notifier)->replace(next));
}

// Handles two kinds of input. A name from a fixed list, or an empty text, is written to the
// binding directly; a freely typed name first goes through a trial on the runtime and becomes the
// override when it is accepted. With free names on, " m1 " is trimmed to "m1" and tried, while a
// text of blanks clears the model without a trial.
void AgentManagePage::applyModel(const QString& text, bool freeNames)
{
    const QString model = text.trimmed();
    const AppLocalizations& l = appL10n();
    if (!freeNames || model.isEmpty()) {
        modelOverride_ = model;
        const std::optional<LocalAgentBinding> b = localBinding();
        if (!b) return;
        LocalAgentBindingChanges changes;
        // A character chosen on this page goes along with the model, because the binding read here
        // may not hold it yet and would otherwise write the older one back. applyCharacter() does
        // the same for the model.
        if (characterOverride_) changes.character = characterOverride_;
        if (model.isEmpty()) changes.clearModel = true;
        else changes.model = model;
        replaceBinding(b->copyWith(changes));
        render();
        return;
    }
    // One trial runs at a time. The flag is set before the task starts and taken back in
    // runTrial(), so a second name entered meanwhile gets a notice and is not queued.
    if (trialRunning_) {
        showAppSnack(this, l.localAgentsModelBusy(), AppSnackType::info);
        return;
    }
    trialRunning_ = true;
    showAppSnack(this, l.localAgentsModelVerifying(), AppSnackType::info);
    fireAndForget("agents.manage.trial", runTrial(QPointer<AgentManagePage>(this), &scope_, agentId_, model));
}

// Waits for the runtime's verdict on a model name. An empty result means accepted; a text is the
// reason for refusal, and a standard exception is turned into such a text so that both end in the
// same message. The id and name are held by value, since the page may close during the wait.
Task<void> AgentManagePage::runTrial(QPointer<AgentManagePage> self, ProviderContainer* scope, QString agentId, QString model)
{
    std::optional<QString> result;
    try {
        auto trial = scope->read(localAgentRuntimeProvider)->setModel(agentId, model);
        result = co_await std::move(trial);
    } catch (const std::exception& e) {
        result = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    // Cleared before the outcome is looked at, so that acceptance, refusal and an offline agent
    // each leave the page ready for another trial.
    self->trialRunning_ = false;
    const AppLocalizations& l = appL10n();
    if (!result) {
        // The override changes on acceptance alone; after a refusal the page keeps the model it
        // had.
        self->modelOverride_ = model;
        self->render();
        showAppSnack(self, l.localAgentModelSet(model), AppSnackType::info);
    } else if (*result == u"agent-offline") {
        showAppSnack(self, l.localAgentsModelNeedsOnline(), AppSnackType::error);
    } else {
        showAppSnack(self, l.localAgentModelRejectedDetail(*result), AppSnackType::error);
    }
}

void AgentManagePage::applyEffort(const QString& key)
{
    // The empty key stands for no level. It is stored as an empty override with effortSet_ raised,
    // and it reaches the binding through clearEffort, not as an empty effort string.
    const std::optional<QString> level = key.isEmpty() ? std::nullopt : std::optional<QString>(key);
    effortOverride_ = level;
    effortSet_ = true;
    if (const std::optional<LocalAgentBinding> b = localBinding()) {
        LocalAgentBindingChanges changes;
        if (level) changes.effort = level;
        else changes.clearEffort = true;
        replaceBinding(b->copyWith(changes));
    }
    render();
}

void AgentManagePage::applyCharacter(const QString& key)
{
    characterOverride_ = key;
    if (const std::optional<LocalAgentBinding> b = localBinding()) {
        LocalAgentBindingChanges changes;
        changes.character = key;
        // A model override is carried along so that this write does not put back an older model
        // from the binding. Its empty form means the model was cleared and has to be passed on as
        // clearModel.
        if (modelOverride_) {
            if (modelOverride_->isEmpty()) changes.clearModel = true;
            else changes.model = modelOverride_;
        }
        replaceBinding(b->copyWith(changes));
    }
    render();
}

void AgentManagePage::applyHeartbeat(const QString& key)
{
    // The popup key is turned back into minutes; no minutes means off. Off is saved through
    // clearHeartbeat, and heartbeatSet_ keeps currentHeartbeat() from falling back to the old
    // minutes in the binding.
    std::optional<int> minutes = agentHeartbeatFromKey(key);
    heartbeatOverride_ = minutes;
    heartbeatSet_ = true;
    if (const std::optional<LocalAgentBinding> b = localBinding()) {
        LocalAgentBindingChanges changes;
        if (minutes) changes.heartbeatMinutes = minutes;
        else changes.clearHeartbeat = true;
        replaceBinding(b->copyWith(changes));
    }
    render();
}

// ---- pipes ---------------------------------------------------------------------------------

QList<QWidget*> AgentManagePage::buildPipePool(const MachineAgentView& view)
{
    const AppLocalizations& l = appL10n();
    const std::shared_ptr<MachineChannelRuntime> runtime = scope_.read(machineChannelRuntimeProvider);
    QList<MachinePipeView> pipes;
    const QList<MachinePipeView> published = scope_.read(machinePipesProvider);
    // The provider lists pipes of more than one owner, so those of this agent's scope are picked
    // out first; the count, the rows and the empty note all rest on this filtered list.
    for (const MachinePipeView& p : published)
        if (p.pipe.ownerScope == view.scope) pipes.append(p);
    // Without a runtime there are no settings to ask for this scope, so the limit comes from a
    // freshly parsed settings value and the row still has a number to show.
    const int limit = runtime ? runtime->settingsOf(view.scope).pipeMax : MachineChannelSettings::parse(QString()).pipeMax;
    const QColor muted = palette().color(QPalette::PlaceholderText);
    QList<QWidget*> rows;
    // With three pipes and a limit of eight the value reads "3 / 8".
    auto* count = new PanelInfoRow({.label = l.machineOrchPipeMax(),
                                    .value = QString::number(pipes.size()) + QStringLiteral(" / ") + QString::number(limit),
                                    .valueColor = muted});
    count->setObjectName(QStringLiteral("agent-manage-pipe-count"));
    rows << count;
    for (const MachinePipeView& p : pipes) {
        // Copied out of the loop variable because the tap handler runs long after the loop has
        // ended. A tap selects the pipe's own agent.
        const QString pipeAgentId = p.pipe.creds.agentId;
        PanelInfoRowOptions row{.label = p.pipe.creds.nickname, .value = agentManagePipeBinding(p.pipe), .onTap = [this, pipeAgentId] {
                                    scope_.read(selectedAgentIdProvider.notifier)->setState(pipeAgentId);
                                }};
        if (p.pipe.boundSessionId.isEmpty()) row.valueColor = muted;
        rows << new PanelInfoRow(row);
    }
    QList<QWidget*> out{new PanelSectionTitle(l.machinePipePoolTitle()), agentManageLocalCard(rows)};
    if (pipes.isEmpty()) {
        auto* note = new PanelFootNote(l.machinePipePoolEmpty());
        note->setObjectName(QStringLiteral("agent-manage-pipe-empty"));
        out << note;
    }
    return out;
}

// Describes the pipe this page stands for: its owner, its session and its preferred directory. The
// actions to unbind and rebind are added for a bound pipe; an idle one gets the three information
// rows.
QList<QWidget*> AgentManagePage::buildPipeCard(const MachinePipeView& view)
{
    const AppLocalizations& l = appL10n();
    const QColor muted = palette().color(QPalette::PlaceholderText);
    const MachinePipe& pipe = view.pipe;
    QList<QWidget*> rows;
    PanelInfoRowOptions owner{.label = l.machinePipeOwnerAgent(), .value = view.ownerNickname};
    // The owner row can be tapped when the owning main agent has a binding here; otherwise there
    // is no agent id to select and the row stays plain text.
    if (const std::optional<LocalAgentBinding> main = mainAgentBindingOfScope(pipe.ownerScope)) {
        const QString mainId = main->agentId;
        owner.onTap = [this, mainId] { scope_.read(selectedAgentIdProvider.notifier)->setState(mainId); };
    }
    rows << new PanelInfoRow(owner);
    PanelInfoRowOptions binding{.label = l.machinePipeBindingLabel(), .value = agentManagePipeBinding(pipe)};
    if (pipe.boundSessionId.isEmpty()) binding.valueColor = muted;
    rows << new PanelInfoRow(binding);
    PanelInfoRowOptions affinity{.label = l.machinePipeAffinityLabel(),
                                 .value = pipe.affinityCwd.isEmpty() ? l.commonNotSet() : projectLabelOf(pipe.affinityCwd)};
    if (pipe.affinityCwd.isEmpty()) affinity.valueColor = muted;
    rows << new PanelInfoRow(affinity);
    if (!pipe.boundSessionId.isEmpty()) {
        auto* unbind = new PanelActionRow({.icon = kitIcon(KitIcon::unlink), .title = l.machinePipeUnbind(),
                                           .onTap = [this] { unbindPipe(); }, .showChevron = false});
        unbind->setObjectName(QStringLiteral("agent-manage-pipe-unbind"));
        rows << unbind;
        // The menu opens under the row's own bottom centre (the screen origin before layout).
        auto anchorOf = std::make_shared<QPointer<QWidget>>();
        // The tap handler is made before the row exists, so it captures a shared holder that is
        // filled once the row has been constructed. The holder's guarded pointer turns null if a
        // later render deletes the row.
        auto* rebind = new PanelActionRow({.icon = kitIcon(KitIcon::refresh), .title = l.machinePipeRebind(),
                                           .onTap = [this, anchorOf] {
                                               QPoint at;
                                               if (QWidget* row = anchorOf->data(); row && row->width() > 0)
                                                   at = row->mapToGlobal(QPoint(row->width() / 2, row->height()));
                                               rebindPipe(at);
                                           },
                                           .showChevron = false});
        rebind->setObjectName(QStringLiteral("agent-manage-pipe-rebind"));
        *anchorOf = rebind;
        rows << rebind;
    }
    return {new PanelSectionTitle(l.machinePipeKind()), agentManageLocalCard(rows)};
}

void AgentManagePage::unbindPipe()
{
    const std::shared_ptr<MachineChannelRuntime> runtime = scope_.read(machineChannelRuntimeProvider);
    if (!runtime) return;
    // On a pipe's page the page's agent is the pipe itself, so its own id names the pipe to
    // release.
    fireAndForget("agents.manage.unbind", runtime->unbindPipe(agentId_));
}

void AgentManagePage::rebindPipe(QPoint anchor)
{
    fireAndForget("agents.manage.rebind", runRebind(QPointer<AgentManagePage>(this), &scope_, agentId_, anchor));
}

// Asks for the live sessions, then for labels that tell them apart, and offers them in a menu
// whose entries bind the pipe. The page may close during either wait, so it is checked after each
// one; the runtime is held by a shared pointer and outlasts the page if need be.
Task<void> AgentManagePage::runRebind(QPointer<AgentManagePage> self, ProviderContainer* scope, QString pipeAgentId, QPoint anchor)
{
    const std::shared_ptr<MachineChannelRuntime> runtime = scope->read(machineChannelRuntimeProvider);
    if (!runtime) co_return;
    auto asking = runtime->presence().live();
    const QList<PresentSession> sessions = co_await std::move(asking);
    if (!self) co_return;
    if (sessions.isEmpty()) {
        showAppSnack(self, appL10n().machinePipeNoLiveSessions(), AppSnackType::info);
        co_return;
    }
    auto naming = disambiguateSessionLabels(sessions, &MachineChannelRuntime::sessionTitleOf);
    const QStringList labels = co_await std::move(naming);
    if (!self) co_return;
    QList<ContextMenuItem> items;
    for (int i = 0; i < sessions.size(); ++i) {
        const QString sessionId = sessions[i].id;
        // Labels and sessions are matched by position. value() gives an empty label if the label
        // list is shorter, where plain indexing would run past its end.
        items.append({.label = labels.value(i), .icon = kitIcon(KitIcon::terminal), .onTap = [runtime, pipeAgentId, sessionId] {
                          // The inner coroutine takes its data as parameters and captures nothing:
                          // parameters are kept in the coroutine's frame, whereas captures would
                          // vanish with the temporary lambda at its first suspension.
                          fireAndForget("agents.manage.bind", [](std::shared_ptr<MachineChannelRuntime> r, QString p, QString s) -> Task<void> {
                              auto binding = r->bindPipe(std::move(p), std::move(s));
                              co_await std::move(binding);
                          }(runtime, pipeAgentId, sessionId));
                      }});
    }
    auto menu = showDesktopContextMenu(self, QPointF(anchor), std::move(items));
    co_await std::move(menu);
}

// ---- local deletion ------------------------------------------------------------------------

void AgentManagePage::deleteLocalAgent()
{
    // The binding, the name and the channel view are all taken before the question is asked, so
    // the deletion works on the agent the user saw even if the page or its data changes meanwhile.
    if (deleting()) return;
    const std::optional<LocalAgentBinding> binding = localBinding();
    if (!binding) return;
    const QString name = initial_.nickname.isEmpty() ? appL10n().agentNameFallback() : initial_.nickname;
    fireAndForget("agents.manage.delete_local",
                  runLocalDelete(QPointer<AgentManagePage>(this), &scope_, *binding, name, machineAgentView()));
}

// Asks, then deletes in a fixed order: the repository entry, the channel identity, the running
// agent, and last the local binding. An exception skips the steps after it, so a refusal by the
// repository leaves the binding and the running agent in place. The container is read after
// several waits and must outlive the task.
Task<void> AgentManagePage::runLocalDelete(QPointer<AgentManagePage> self, ProviderContainer* scope, LocalAgentBinding binding,
                                           QString name, std::optional<MachineAgentView> channel)
{
    const AppLocalizations& l = appL10n();
    auto asking = showAppConfirmDialog(self, l.localAgentsDeleteTitle(name), l.localAgentsDeleteBody(), l.localAgentsDeleteAction(),
                                       {.destructive = true});
    const bool confirmed = co_await std::move(asking);
    // The deleting state is tested again because the dialog was open for a while and another
    // confirmed deletion may have started since.
    if (!confirmed || !self || self->deleting()) co_return;
    self->editor_->setDeleting(true);
    self->render();
    std::exception_ptr failure;
    try {
        auto deleting = scope->read(agentRepositoryProvider)->deleteAgent(binding.agentId);
        co_await std::move(deleting);
        // A device-channel main agent also leaves the channel, so its stored identity and
        // tokens are not taken up again by the next session.
        if (channel)
            if (const std::shared_ptr<MachineChannelRuntime> runtime = scope->read(machineChannelRuntimeProvider)) {
                auto leaving = runtime->deleteAgent(channel->scope);
                co_await std::move(leaving);
            }
        auto stopping = scope->read(localAgentRuntimeProvider)->stop(binding.agentId);
        co_await std::move(stopping);
        auto removing = scope->read(localAgentsProvider.notifier)->remove(binding.agentId);
        co_await std::move(removing);
        // The local work is done whether or not the page still exists; what follows needs the
        // page.
        if (!self) co_return;
        fireAndForget("agents.manage.reload", scope->read(myAgentsProvider.notifier)->load());
        // The result is handed over when the page stands in a desktop modal; elsewhere there is no
        // modal to close.
        if (DesktopModalScope::of(self)) popModalResult(self, QVariant(true));
        co_return;
    } catch (...) {
        // The exception is stored here and dealt with after the handler, where the page is
        // unlocked and the reason shown.
        failure = std::current_exception();
    }
    agentManageLocalLog.w("local agent not deleted", failure);
    if (!self) co_return;
    // Taking the flag back lets the user try again, since deleteLocalAgent() returns at once while
    // it is set.
    self->editor_->setDeleting(false);
    self->render();
    showAppSnack(self, l.localAgentsDeleteFailed(humanError(failure)), AppSnackType::error);
}
