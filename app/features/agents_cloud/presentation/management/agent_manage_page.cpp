/*
 * Shows one agent's settings as a desktop panel and rebuilds it whenever the editor, the local
 * agent list, the device channel or the profile reports a change. Each render() asks afresh
 * whether the agent is a pipe, is bound locally or is neither, and that answer picks the sections,
 * the permission scope and the kind of deletion. Edits and saves go through AgentProfileEditor;
 * the unsaved nickname lives in nameRow_, which is carried from one render to the next together
 * with configForm_. Typing only updates the footer. After a deletion the page closes its sheet and
 * clears selections that point at the agent.
 */
#include "app/features/agents_cloud/presentation/management/agent_manage_page.h"

#include "app/core/providers/file_upload_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/router/chat_selection.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/utils/date_text.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_dialog.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/manage_config_renderer.h"
#include "app/core/widgets/shared/option_controls.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"
#include "app/features/agents_cloud/logic/agent_manage_ports.h"
#include "app/features/agents_cloud/logic/agent_profile_refresh.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/agents_cloud/logic/plugin_version_compare.h"
#include "app/features/agents_cloud/presentation/agent_permission_panel.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_page_parts.h"
#include "app/features/agents_cloud/presentation/management/agent_manage_rules.h"
#include "app/features/agents_cloud/presentation/management/agent_plugin_update_handoff.h"
#include "app/features/agents_cloud/presentation/management/agent_profile_editor.h"
#include "app/features/agents_cloud/presentation/management/agent_qr_card.h"
#include "app/features/agents_cloud/presentation/management/agent_text_editors.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Puts a divider before each row but the first, so three rows become five children: row, divider,
// row, divider, row.
QWidget* agentManageCard(const QList<QWidget*>& rows, QWidget* parent)
{
    QList<QWidget*> children;
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) children << new PanelRowDivider(PanelLook::kDividerIndent, parent);
        children << rows[i];
    }
    return new PanelCard(children, true, parent);
}

QColor agentManageMuted(const QWidget* w) { return w->palette().color(QPalette::PlaceholderText); }

// Runs as a coroutine that may outlast the page, so it takes the id by value and the pipe question
// as an answered bool; both live in the coroutine's frame. For an agent that is no pipe it ends at
// once.
Task<void> removeAgentPipe(ProviderContainer* scope, QString agentId, bool isPipe)
{
    if (!isPipe) co_return;
    // The runtime may be null, and then there is nothing to remove from. The shared_ptr stays in
    // the frame across the co_await and keeps the runtime alive until the removal has finished.
    if (const std::shared_ptr<MachineChannelRuntime> runtime = scope->read(machineChannelRuntimeProvider)) {
        auto removing = runtime->deletePipe(agentId);
        co_await std::move(removing);
    }
}

} // namespace

AgentManagePage::AgentManagePage(ProviderContainer& scope, QString agentId, AgentInfo initial, QWidget* parent)
    : QWidget(parent), scope_(scope), agentId_(std::move(agentId)), initial_(std::move(initial))
{
    setObjectName(QStringLiteral("agent-manage-page"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    editor_ = new AgentProfileEditor(scope_, agentId_, initial_, this);
    QPointer<AgentManagePage> self(this);
    AgentProfileEditor::Hooks hooks;
    hooks.changed = [this] { render(); };
    hooks.savingChanged = [this] { syncFooter(); };
    // Unlike a deletion, a save leaves the page open. With nothing changed there is nothing to
    // redraw.
    hooks.saved = [this](bool unchanged) {
        if (!unchanged) render();
    };
    // The user id can change while the page is open, and the profile subscription is tied to the
    // id it was made with, so it has to be made anew.
    hooks.accountChanged = [this] { followProfile(); };
    // A pipe's account leaves the device channel too.
    hooks.afterAccountDeleted = [self, s = &scope_, id = agentId_] {
        return removeAgentPipe(s, id, self && self->pipeView().has_value());
    };
    hooks.deleted = [this] { accountDeleted(); };
    editor_->setHooks(std::move(hooks));
    nameRow_ = new PanelEditableRow(appL10n().agentNicknameLabel(), initial_.nickname, appL10n().agentNicknameHint(), 1, 32, this);
    nameRow_->setObjectName(QStringLiteral("agent-manage-name"));
    // The page relies on the row's field being a QLineEdit: the cast gives null for another type,
    // and isDirty(), save() and render() use nameEdit_ without a check.
    nameEdit_ = qobject_cast<QLineEdit*>(nameRow_->field());
    connect(nameEdit_, &QLineEdit::textChanged, this, [this] { syncFooter(); });
    // Comes after the editor and the name field are set, because followProfile() and its listener
    // use both.
    watch();
    render();
    editor_->start();
}

AgentManagePage::~AgentManagePage() = default;

// Subscribes to the sources the page is built from. The listeners ignore the value they are
// handed: render() reads the providers again, so one callback serves them all. The profile is
// handled apart because its key can change.
void AgentManagePage::watch()
{
    auto rerender = [this](const auto&) { render(); };
    subscriptions_.push_back(scope_.listen(localAgentsProvider, rerender));
    subscriptions_.push_back(scope_.listen(machineChannelAgentsProvider, rerender));
    subscriptions_.push_back(scope_.listen(machineChannelStateProvider, rerender));
    subscriptions_.push_back(scope_.listen(machinePipesProvider, rerender));
    subscriptions_.push_back(scope_.listen(agentPluginUpdateProvider(agentId_), rerender));
    followProfile();
}

void AgentManagePage::followProfile()
{
    // The old subscription is dropped first, so an id that has become empty leaves no listener
    // behind, and a changed id does not leave two.
    profileSub_ = {};
    const QString userId = shadowUserId();
    if (userId.isEmpty()) return;
    // A new profile name reaches the field only if nameToFollow() returns one, given the text now
    // in it. The panel is redrawn either way, since the profile may carry other changes.
    profileSub_ = scope_.listen(userProfileProvider(userId), [this](const AsyncValue<UserProfile>& value) {
        if (const UserProfile* p = value.valueOrNull())
            if (const std::optional<QString> name = editor_->nameToFollow(nameEdit_->text(), p->name)) nameEdit_->setText(*name);
        render();
    });
}

QString AgentManagePage::shadowUserId() const { return editor_->shadowUserId(); }
QString AgentManagePage::displayName() const { return editor_->displayName(); }
QString AgentManagePage::displayAvatarUrl() const { return editor_->displayAvatarUrl(); }
QString AgentManagePage::displayBio() const { return editor_->displayBio(); }
bool AgentManagePage::isDirty() const { return editor_->isDirty(nameEdit_->text()); }
bool AgentManagePage::saving() const { return editor_->saving(); }
bool AgentManagePage::deleting() const { return editor_->deleting(); }
bool AgentManagePage::uploading() const { return editor_->uploading(); }
const QString& AgentManagePage::behaviorText() const { return editor_->behavior(); }
const QString& AgentManagePage::configText() const { return editor_->configText(); }

// Finds the binding by agent id and returns a copy, so the caller does not depend on the
// provider's list. While the list has no value the answer is nullopt, the same as for an agent
// that is not bound.
std::optional<LocalAgentBinding> AgentManagePage::localBinding() const
{
    const AsyncValue<LocalAgentList> list = scope_.read(localAgentsProvider);
    if (const LocalAgentList* bindings = list.valueOrNull())
        for (const LocalAgentBinding& b : *bindings)
            if (b.agentId == agentId_) return b;
    return std::nullopt;
}

// Finds the pipe whose credentials carry this agent's id. The result decides in render() which of
// the two sets of sections is built.
std::optional<MachinePipeView> AgentManagePage::pipeView() const
{
    // An empty id would match a pipe whose credentials have an empty agent id.
    if (agentId_.isEmpty()) return std::nullopt;
    const QList<MachinePipeView> pipes = scope_.read(machinePipesProvider);
    for (const MachinePipeView& view : pipes)
        if (view.pipe.creds.agentId == agentId_) return view;
    return std::nullopt;
}

// Goes from agent id to local binding, from there to its conversation id, and then to the channel
// agent with the same conversation id. A pipe is ruled out first, so this and pipeView() do not
// both give a result for the same data.
std::optional<MachineAgentView> AgentManagePage::machineAgentView() const
{
    if (pipeView()) return std::nullopt;
    const std::optional<LocalAgentBinding> binding = localBinding();
    // A binding without a conversation id is skipped, as an empty id could match an unrelated
    // entry that has none either.
    if (!binding || binding->conversationId.isEmpty()) return std::nullopt;
    for (const MachineAgentView& view : scope_.read(machineChannelAgentsProvider))
        if (view.creds.conversationId == binding->conversationId) return view;
    return std::nullopt;
}

// ---- nickname, avatar, bio, behaviour ------------------------------------------------------

void AgentManagePage::save() { editor_->saveName(this, nameEdit_->text()); }

void AgentManagePage::editAvatar() { editor_->changeAvatar(this); }

void AgentManagePage::bioSaved(const QString& bio) { editor_->bioSaved(bio); }

void AgentManagePage::behaviorSaved(const QString& text) { editor_->behaviorSaved(text); }

void AgentManagePage::openBioEditor() { openAgentBioEditor("agents.manage.bio", this, scope_, editor_); }

void AgentManagePage::openBehaviorEditor() { openAgentBehaviorEditor("agents.manage.behavior", this, scope_, editor_); }

// Gives the permission panel its context, at most one of two kinds: a pipe passes its owner's
// nickname, main agent and scope, a channel agent passes its own scope, and any other agent passes
// neither.
void AgentManagePage::openPermissions()
{
    std::optional<QString> channelScope;
    std::optional<PipePermissionContext> pipeContext;
    if (const std::optional<MachinePipeView> pipe = pipeView()) {
        const std::optional<LocalAgentBinding> main = mainAgentBindingOfScope(pipe->pipe.ownerScope);
        // If the owner scope has no main agent, the context is still made, with an empty agent id
        // in that place.
        pipeContext = PipePermissionContext{pipe->ownerNickname, main ? main->agentId : QString(), pipe->pipe.ownerScope};
    } else if (const std::optional<MachineAgentView> view = machineAgentView()) {
        channelScope = view->scope;
    }
    pushAgentManageSubPage("agents.manage.permissions", this, new AgentPermissionPanel(scope_, agentId_, channelScope, pipeContext),
                           appL10n().agentPermissionSettings());
}

void AgentManagePage::openQrCard()
{
    const QString userId = shadowUserId();
    // Checked again although render() builds the button just for a non-empty id: the click comes
    // later, and the id is read anew here.
    if (userId.isEmpty()) return;
    auto* card = new AgentQrCard(scope_, userId, displayName(), displayAvatarUrl(), displayBio());
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("agent-manage-qr"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 20, 0, 20);
    column->addWidget(card, 0, Qt::AlignHCenter);
    scroll->setWidget(holder);
    pushAgentManageSubPage("agents.manage.qr", this, scroll, appL10n().agentQrCardTitle(), DesktopModalSize::compact);
}

// ---- cloud deletion ------------------------------------------------------------------------

void AgentManagePage::deleteAgent() { editor_->deleteAccount(this); }

// Cleans up after a deletion in a fixed order: copy what is needed, close the sheet if there is
// one, clear the selections, then show the message.
void AgentManagePage::accountDeleted()
{
    ProviderContainer* scope = &scope_;
    const AgentInfo initial = initial_;
    const bool inSheet = DesktopModalScope::of(this) != nullptr;
    // Inside a sheet the page goes away with it, so the message hangs on the window; otherwise it
    // hangs on the page. The QPointer becomes null if that widget is deleted in the meantime, and
    // the message is then left out.
    QPointer<QWidget> snackContext = inSheet ? QPointer<QWidget>(window()) : QPointer<QWidget>(this);
    // Popping may delete this page: only the copies above are used after it.
    if (inSheet) popModalResult(this, QVariant(true));
    scope->read(selectedAgentIdProvider.notifier)->setState(std::nullopt);
    // The chat and contact selections are compared by user id, so an agent without one has nothing
    // to clear there.
    if (!initial.userId.isEmpty()) {
        const std::optional<ChatSelection> chat = scope->read(selectedChatProvider);
        // Clears the chat only when its peer is the deleted agent; a conversation open with
        // someone else stays selected.
        if (chat && chat->peerId == initial.userId) scope->read(selectedChatProvider.notifier)->setState(std::nullopt);
        // An engaged optional does not equal an empty one, so having no contact selected fails
        // this test without a separate check.
        if (scope->read(selectedContactProvider) == std::optional<QString>(initial.userId))
            scope->read(selectedContactProvider.notifier)->setState(std::nullopt);
    }
    if (snackContext) showAppSnack(snackContext, appL10n().agentDeleteSuccess(initial.nickname), AppSnackType::success);
}

// ---- building ------------------------------------------------------------------------------

void AgentManagePage::syncFooter()
{
    if (footer_) footer_->setVisible(isDirty());
    if (saveButton_) {
        saveButton_->setLoading(saving());
        saveButton_->setEnabled(!saving());
    }
}

// Builds a new panel from the current state. As the name row and the form are children of the old
// panel, they return to the page before it is retired; otherwise they would be deleted with it,
// and the typed nickname would be lost.
void AgentManagePage::render()
{
    // Has to be read first, because the hide() below takes the focus from the field.
    const bool nameHadFocus = nameEdit_->hasFocus();
    nameRow_->setParent(this);
    nameRow_->hide();
    if (configForm_) {
        configForm_->setParent(this);
        configForm_->hide();
    }
    retireAgentManageContent(layout_, content_);
    const AppLocalizations& l = appL10n();
    QWidget* trailing = nullptr;
    if (!shadowUserId().isEmpty()) {
        QToolButton* qr = agentQrButton(QStringLiteral("agent-manage-qr-button"), this, [this] { openQrCard(); });
        qr->setIconSize({24, 24});
        trailing = qr;
    }
    const QString name = displayName();
    auto* header = new PanelHeader(name.isEmpty() ? l.agentNameFallback() : name, trailing);

    QList<QWidget*> children;
    children << buildIdentityBlock();
    children << new PanelSectionTitle(l.agentSectionIdentity()) << buildIdentityCard();
    // A pipe gets a short page: its own card, the reach section and the cloud deletion. The model,
    // written, version, plug-in and configuration sections belong to the other branch.
    if (const std::optional<MachinePipeView> pipe = pipeView()) {
        children << buildPipeCard(*pipe);
        children << buildReach();
        children << buildDeleteCell(false);
    } else {
        const std::optional<LocalAgentBinding> binding = localBinding();
        if (binding) children << buildModelSettings(*binding);
        children << buildReach();
        // The pool is built for an agent found on the device channel by its conversation id; a
        // local binding alone is not enough.
        if (const std::optional<MachineAgentView> view = machineAgentView()) children << buildPipePool(*view);
        children << buildWritten();
        children << buildVersions();
        children << buildPluginUpdate();
        if (initial_.isPlatformManaged()) {
            // Hands in the form of the last render and keeps what comes back. If this branch is
            // not taken, the form remains a hidden child of the page.
            configForm_ = agentConfigForm(this, scope_, editor_, configForm_);
            configForm_->setObjectName(QStringLiteral("agent-manage-config"));
            children << configForm_;
        }
        // An agent with a local binding gets the local deletion, the others the cloud one.
        children << buildDeleteCell(binding.has_value());
    }

    auto* footer = new QWidget;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 0, 0, 0);
    footerRow->addStretch();
    // The button is new in each render, so it starts with the current saving state; a render
    // during a save would otherwise show it idle.
    saveButton_ = AppButton::primary(l.commonSave(), [this] { save(); }, {.size = AppButtonSize::medium, .loading = saving()});
    saveButton_->setObjectName(QStringLiteral("agent-manage-save"));
    footerRow->addWidget(saveButton_);
    footer_ = footer;

    auto* scaffold = new PanelScaffold(header, children, footer, this);
    // When the scaffold has a bottom bar, that bar is what syncFooter() shows and hides; the bare
    // footer is the fallback.
    if (scaffold->bottomBar()) {
        footer_ = scaffold->bottomBar();
    }
    content_ = scaffold;
    layout_->addWidget(scaffold);
    // Shown now, not when the layout's queued show comes: the footer's state holds at once.
    scaffold->show();
    // The row was hidden explicitly before the rebuild, so showing the scaffold does not bring it
    // back.
    nameRow_->show();
    // A parent other than the page means that the form was placed in the new panel. A form left
    // over from an earlier render still has the page as its parent and must stay hidden, or it
    // would float over the panel.
    if (configForm_ && configForm_->parentWidget() != this) configForm_->show();
    syncFooter();
    // Comes last because the field has to be visible in its new place before it can take the
    // focus.
    if (nameHadFocus) nameEdit_->setFocus();
}

QWidget* AgentManagePage::buildIdentityBlock()
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("agent-manage-identity"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(8);
    const QString name = displayName();
    // A running upload is passed twice: as a flag for the picker's look and as an empty callback,
    // so that a click starts nothing. An empty name falls back to the letter A.
    auto* avatar = new AgentAvatarPicker(scope_, displayAvatarUrl(), name.isEmpty() ? QStringLiteral("A") : name, uploading(),
                                         uploading() ? std::function<void()>() : [this] { editAvatar(); });
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    if (QWidget* pill = agentPlatformPill(initial_.platform)) column->addWidget(pill, 0, Qt::AlignHCenter);
    if (!initial_.userId.isEmpty()) column->addWidget(new PresenceIndicator(scope_, initial_.userId), 0, Qt::AlignHCenter);
    return block;
}

// Takes nameRow_ itself into the card, not a copy, which moves it from the page into the new
// panel. It can therefore be built into just one panel at a time.
QWidget* AgentManagePage::buildIdentityCard()
{
    const AppLocalizations& l = appL10n();
    const QString bio = displayBio();
    PanelInfoRowOptions bioRow{.label = l.agentBioLabel(), .value = bio.isEmpty() ? l.commonNotSet() : bio,
                               .onTap = [this] { openBioEditor(); }};
    if (bio.isEmpty()) bioRow.valueColor = agentManageMuted(this);
    auto* bioWidget = new PanelInfoRow(bioRow);
    bioWidget->setObjectName(QStringLiteral("agent-manage-bio"));
    // Shows the shortened id but copies the full one.
    auto* idRow = new PanelInfoRow({.label = QStringLiteral("IM ID"), .value = agentShortImId(agentId_), .copyText = agentId_,
                                    .valueColor = agentManageMuted(this)});
    idRow->setObjectName(QStringLiteral("agent-manage-id"));
    return agentManageCard({nameRow_, bioWidget, idRow}, nullptr);
}

// The permissions row is there for each agent. The capability row needs a host and is left out for
// a pipe, so a pipe's card holds one row.
QList<QWidget*> AgentManagePage::buildReach()
{
    const AppLocalizations& l = appL10n();
    QList<QWidget*> rows;
    auto* permissions = new AgentDocRow({.title = l.agentPermissionSettings(), .onTap = [this] { openPermissions(); }, .chevron = true});
    permissions->setObjectName(QStringLiteral("agent-manage-permissions"));
    rows << permissions;
    if (!pipeView())
        if (const std::shared_ptr<const LocalAgentHost> h = host())
            rows << new AgentDocRow({.title = l.agentSectionCapability(), .value = h->displayName(), .muted = true});
    return {new PanelSectionTitle(l.agentSectionReach()), agentManageCard(rows, nullptr)};
}

// The behaviour row is unconditional, and the two others depend on what is available. Persona
// needs a local binding, a host that runs an API model and an editor for it; the schedule needs
// the binding and its editor.
QList<QWidget*> AgentManagePage::buildWritten()
{
    const AppLocalizations& l = appL10n();
    QList<QWidget*> rows;
    auto* behavior = new AgentDocRow({.title = l.agentBehaviorTitle(), .hint = l.localAgentsBehaviorHint(),
                                      .onTap = [this] { openBehaviorEditor(); }, .muted = behaviorText().isEmpty(), .chevron = true});
    behavior->setObjectName(QStringLiteral("agent-manage-behavior"));
    rows << behavior;
    const std::optional<LocalAgentBinding> binding = localBinding();
    const AgentManagePorts ports = scope_.read(agentManagePortsProvider);
    const std::shared_ptr<const LocalAgentHost> h = host();
    // h is tested before agentHostIsApiModel() dereferences it, so the order of these conditions
    // matters.
    if (binding && h && agentHostIsApiModel(*h) && ports.openPersonaEditor) {
        // The click comes after this function has returned, so the callback holds its own copy of
        // the binding. The ports are read again at that time instead of being captured.
        const LocalAgentBinding b = *binding;
        rows << new AgentDocRow({.title = l.localAgentsPersona(), .hint = l.localAgentsPersonaOwnershipHint(), .onTap = [this, b] {
                                     fireAndForget("agents.manage.persona", scope_.read(agentManagePortsProvider).openPersonaEditor(this, b));
                                 }, .chevron = true});
    }
    if (binding && ports.openScheduleEditor) {
        const LocalAgentBinding b = *binding;
        rows << new AgentDocRow({.title = l.localAgentsSchedule(), .hint = l.localAgentsScheduleHint(), .onTap = [this, b] {
                                     fireAndForget("agents.manage.schedule", scope_.read(agentManagePortsProvider).openScheduleEditor(this, b));
                                 }, .chevron = true});
    }
    return {new PanelSectionTitle(l.agentSectionWritten()), agentManageCard(rows, nullptr)};
}

// Returns an empty list when there is nothing to show. Appending that to the children adds
// nothing, so no title appears above an empty card.
QList<QWidget*> AgentManagePage::buildVersions()
{
    const std::optional<AgentInfo>& detail = editor_->detail();
    if (!detail) return {};
    const std::optional<QString> plugin = detail->pluginVersionDisplay();
    const QString agentVersion = detail->agentVersion.value_or(QString());
    // A missing agent version was turned into an empty string above, so both cases count as none.
    // With no plug-in version but an agent version of 2.1, the section has one row.
    if (!plugin && agentVersion.isEmpty()) return {};
    const AppLocalizations& l = appL10n();
    const QColor muted = agentManageMuted(this);
    QList<QWidget*> rows;
    if (plugin) {
        rows << new PanelInfoRow({.label = l.agentPluginVersion(), .value = *plugin, .valueColor = muted});
        // The report time belongs to the plug-in, so it is shown only beneath a plug-in version.
        if (detail->pluginLastReportAtMs)
            rows << new PanelInfoRow({.label = l.agentPluginLastReportAt(),
                                      .value = formatLastSeen(QDateTime::fromMSecsSinceEpoch(*detail->pluginLastReportAtMs)),
                                      .valueColor = muted});
    }
    if (!agentVersion.isEmpty()) rows << new PanelInfoRow({.label = l.agentVersion(), .value = agentVersion, .valueColor = muted});
    return {new PanelSectionTitle(l.agentSectionVersion()), agentManageCard(rows, nullptr)};
}

// Offers an update in two rows, the new version with its description and the action, or confirms
// in one row that the installed version is current. Without an offer, or with a hidden state, the
// whole section is missing.
QList<QWidget*> AgentManagePage::buildPluginUpdate()
{
    const AsyncValue<std::optional<AgentPluginUpdate>> value = scope_.read(agentPluginUpdateProvider(agentId_));
    // A provider without a value and a value without an offer both become nullopt.
    const std::optional<AgentPluginUpdate> offer = value.valueOrNull() ? *value.valueOrNull() : std::nullopt;
    const AgentPluginUpdateRowState state = agentPluginUpdateRowStateOf(offer);
    if (state == AgentPluginUpdateRowState::hidden || !offer) return {};
    const AppLocalizations& l = appL10n();
    const QColor muted = agentManageMuted(this);
    QList<QWidget*> rows;
    if (state == AgentPluginUpdateRowState::updateAvailable) {
        rows << new PanelInfoRow({.label = l.agentPluginUpdateNewVersion(offer->latestVersion), .value = offer->description,
                                  .valueColor = muted});
        const AgentPluginUpdate shown = *offer;
        // The value names the installed version. If that is unknown, it stays blank instead of
        // showing a phrase with a gap in it.
        auto* action = new PanelInfoRow(
            {.label = l.agentPluginUpdateAction(),
             .value = offer->currentVersion.isEmpty() ? QString() : l.agentPluginUpdateInstalled(offer->currentVersion),
             .onTap = [this, shown] {
                 fireAndForget("agents.manage.plugin_update",
                               applyAgentPluginUpdatePrompt(this, &scope_, agentId_, initial_.userId, agentPluginUpdatePromptFor(shown)));
             },
             .valueColor = muted});
        action->setObjectName(QStringLiteral("agent-manage-plugin-update"));
        rows << action;
    } else {
        rows << new PanelInfoRow({.label = l.agentPluginUpdateUpToDate(), .value = offer->currentVersion, .valueColor = muted});
    }
    return {new PanelSectionTitle(l.agentPluginUpdateSectionTitle()), agentManageCard(rows, nullptr)};
}

// The flag picks label, action and object name together, so that the text matches what the click
// does. The object names differ, which lets a lookup by name tell the two kinds apart.
QWidget* AgentManagePage::buildDeleteCell(bool local)
{
    const AppLocalizations& l = appL10n();
    DangerActionCell::Options options;
    options.icon = kitIcon(KitIcon::trash, KitRoles::danger);
    options.label = local ? l.localAgentsDeleteAction() : l.agentDeleteTitle();
    options.busy = deleting();
    options.busyLabel = l.agentDeletingLabel();
    options.inset = true;
    // With no callback during a deletion, a second click does nothing. The two lambdas have
    // different types, so one is wrapped in std::function to give the conditional a common type.
    if (!deleting()) options.onTap = local ? std::function<void()>([this] { deleteLocalAgent(); }) : [this] { deleteAgent(); };
    auto* cell = new DangerActionCell(options);
    cell->setObjectName(local ? QStringLiteral("agent-manage-delete-local") : QStringLiteral("agent-manage-delete"));
    return cell;
}
