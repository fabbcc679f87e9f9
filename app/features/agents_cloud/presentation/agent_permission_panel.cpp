/*
 * Shows an agent's permissions as popup rows, or, for a pipe, just a link that opens its main
 * agent's panel. Two sources feed the rows: the editor holds the permission record, and settings_
 * holds the channel's orchestration settings, read at construction and again after a write. A
 * change to either is shown first, saved by a coroutine and then followed by another render, which
 * discards the content and builds it from the current values. Whether the panel is for a pipe is
 * fixed at construction, and a pipe's editor loads nothing.
 */
#include "app/features/agents_cloud/presentation/agent_permission_panel.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/text/system_line.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/agents_cloud/data/agent_repository.h"
#include "app/features/agents_cloud/presentation/agent_permissions_editor.h"
#include "app/features/agents_cloud/presentation/moment_audience_block.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/state/state.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr Logger permissionPanelLog{"agents.permission_panel"};
// Shared by the permission and orchestration rows, so that their buttons have the same width.
constexpr int kPermissionValueWidth = 116;

// Draws on the same option list as the full-screen page's action sheet, so a state added there
// appears in both.
QList<PanelPopupOption> permissionPanelStateOptions()
{
    QList<PanelPopupOption> out;
    for (const PermissionStateOption& o : permissionStateOptions()) out.push_back({o.value, o.label});
    return out;
}

// Dividers go between rows only: four rows become seven children. The parent may be null, in which
// case the rows wait to be adopted by the scaffold.
QWidget* permissionPanelCard(QList<QWidget*> rows, QWidget* parent)
{
    QList<QWidget*> children;
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) children << new PanelRowDivider(PanelLook::kDividerIndent, parent);
        children << rows[i];
    }
    return new PanelCard(children, true, parent);
}

} // namespace

QList<int> orchestrationPipeLimits(int current)
{
    QList<int> out{1, 2, 3, 5, 8};
    // A current limit outside the usual ones is added, or the popup would have no option for the
    // value in force: 4 gives 1, 2, 3, 4, 5, 8, while 3 leaves the list at five.
    if (!out.contains(current)) out << current;
    std::sort(out.begin(), out.end());
    return out;
}

// The scope is kept by reference and handed to coroutines as a pointer, so it must outlive the
// panel.
AgentPermissionPanel::AgentPermissionPanel(ProviderContainer& scope, QString agentId, std::optional<QString> channelScope,
                                           std::optional<PipePermissionContext> pipe, QWidget* parent)
    : QWidget(parent), scope_(scope), agentId_(std::move(agentId)), channelScope_(std::move(channelScope)), pipe_(std::move(pipe))
{
    setObjectName(QStringLiteral("agent-permission-panel"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Created after layout_, which the render callback needs, and created for a pipe too, since
    // record() and the other accessors dereference it without a check.
    editor_ = new AgentPermissionsEditor(scope_, agentId_, this, [this] { render(); });
    // A pipe renders once here and returns before load(), so its record stays empty and
    // changeState and changeAudience do nothing.
    if (pipe_) {
        render();
        return;
    }
    // Read before load(), so the settings are in place by the time the record arrives and the full
    // list is built.
    if (channelScope_) {
        if (auto runtime = scope_.read(machineChannelRuntimeProvider)) settings_ = runtime->settingsOf(*channelScope_);
        else settings_ = MachineChannelSettings::parse(QString());
    }
    editor_->load();
}

const std::optional<AgentPermissions>& AgentPermissionPanel::record() const { return editor_->record(); }
bool AgentPermissionPanel::loading() const { return editor_->loading(); }
bool AgentPermissionPanel::saving(const QString& operation) const { return editor_->saving(operation); }
bool AgentPermissionPanel::audienceBusy() const { return editor_->audienceBusy(); }

void AgentPermissionPanel::changeState(const QString& operation, const QString& state) { editor_->changeState(operation, state); }

void AgentPermissionPanel::changeAudience(const QString& audience, bool included) { editor_->changeAudience(audience, included); }

void AgentPermissionPanel::changeOrchestration(const QString& key, const QString& value)
{
    // Only the key being written is blocked. Other keys stay open, so writes of two different keys
    // can run at the same time.
    if (!settings_ || !channelScope_ || orchestrationSaving_.contains(key)) return;
    settings_ = settings_->setValue(key, value);
    // Marked before render, because the rebuilt row reads this set to decide whether it is
    // disabled.
    orchestrationSaving_.insert(key);
    render();
    fireAndForget("agents.permission_panel.orchestration",
                  saveOrchestration(QPointer<AgentPermissionPanel>(this), &scope_, *channelScope_, key, value));
}

// Static, with its inputs passed as parameters, because the panel can be closed during the write.
// The write then carries on and only the steps that touch the panel are skipped.
Task<void> AgentPermissionPanel::saveOrchestration(QPointer<AgentPermissionPanel> self, ProviderContainer* scope,
                                                   QString channelScope, QString key, QString value)
{
    std::exception_ptr failure;
    // Held as a shared_ptr across the await, so the runtime is still there to be read back from
    // afterwards.
    std::shared_ptr<MachineChannelRuntime> runtime = scope->read(machineChannelRuntimeProvider);
    try {
        if (!runtime) throw std::runtime_error("the machine channel is not available");
        auto task = runtime->setSetting(channelScope, key, value);
        co_await std::move(task);
    } catch (...) {
        // Kept for later, so that the row is released and redrawn before the error bar appears.
        failure = std::current_exception();
        permissionPanelLog.w("orchestration setting not written", failure);
    }
    // The panel may have gone during the await, so nothing of it may be used above this check.
    if (!self) co_return;
    // Must come before render, or the row would be rebuilt still disabled.
    self->orchestrationSaving_.remove(key);
    // What the file holds now, whether or not the write went through.
    if (runtime) self->settings_ = runtime->settingsOf(channelScope);
    self->render();
    if (failure) showAppSnack(self, humanError(failure), AppSnackType::error);
}

void AgentPermissionPanel::render()
{
    if (content_) {
        // Out of the tree at once (a row may still be running the change that got here).
        layout_->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    // A pipe is tested first: its editor has no record, so the load state would otherwise be shown
    // in place of the link.
    if (pipe_) content_ = buildPipeView();
    else if (QWidget* state = permissionLoadStateView(*editor_, this)) content_ = state;
    else content_ = buildPermissions();
    layout_->addWidget(content_);
}

QWidget* AgentPermissionPanel::buildPipeView()
{
    const AppLocalizations& l10n = appL10n();
    QWidget* host = nullptr; // the scaffold adopts every row
    PanelInfoRowOptions link;
    link.label = l10n.machinePipePermissionOwnerLink();
    link.value = pipe_->mainAgentNickname;
    // Without a main agent id the row gets no tap handler and just shows the nickname.
    if (!pipe_->mainAgentId.isEmpty()) {
        // The handler takes its own copy of the context, so it doesn't reach into the panel for
        // it.
        const PipePermissionContext pipe = *pipe_;
        ProviderContainer* scope = &scope_;
        QPointer<AgentPermissionPanel> self(this);
        link.onTap = [self, scope, pipe] {
            // Also guards the scope pointer, which is used only while this panel is alive.
            if (!self) return;
            // The owner's scope is passed as the channel scope and no pipe is given, so the new
            // panel loads the main agent's record and offers its orchestration settings.
            auto* main = new AgentPermissionPanel(*scope, pipe.mainAgentId, pipe.ownerScope);
            // The values go in as parameters because they live in the coroutine's frame. Captures
            // would belong to the lambda object, a temporary that is gone once this statement
            // ends, while the coroutine may still be suspended.
            fireAndForget("agents.permission_panel.main", [](QPointer<AgentPermissionPanel> from, QWidget* page) -> Task<void> {
                if (!from) co_return;
                auto task = pushModalSubPage(from, page, appL10n().agentPermissionSettings());
                co_await std::move(task);
            }(self, main));
        };
    }
    auto* row = new PanelInfoRow(std::move(link), host);
    row->setObjectName(QStringLiteral("pipe-owner-link"));
    auto* note = new PanelFootNote(l10n.machinePipePermissionNote(), host);
    return new PanelScaffold(nullptr, {note, permissionPanelCard({row}, host)}, nullptr, this);
}

// Needs a loaded record. A choice goes through changeState to the editor, whose callback renders
// again, so the row that reported it is soon replaced by a new one.
QWidget* AgentPermissionPanel::operationRow(const QString& operation, QWidget* parent)
{
    PanelPopupRowOptions o;
    o.label = operationLabel(appL10n(), operation);
    o.options = permissionPanelStateOptions();
    o.value = editor_->record()->stateOf(operation);
    // Mirrors the full-screen row, where ask is the one state that isn't emphasised.
    o.muted = o.value == agent_permission::ask;
    o.disabled = editor_->saving(operation);
    o.buttonWidth = kPermissionValueWidth;
    o.onChanged = [this, operation](const QString& v) { changeState(operation, v); };
    auto* row = new PanelPopupRow(std::move(o), parent);
    row->setObjectName(QStringLiteral("perm-row-") + operation);
    return row;
}

// Needs settings_ to be set; buildPermissions tests this before the call.
QList<QWidget*> AgentPermissionPanel::orchestrationRows(QWidget* parent)
{
    const AppLocalizations& l10n = appL10n();
    const MachineChannelSettings& s = *settings_;
    // Captures by reference, which is fine as the lambda is used only within this method. The
    // row's own handler lasts longer and so captures just this and a copy of the key.
    auto popup = [&](const char* key, const QString& label, QList<PanelPopupOption> options, const QString& value, bool muted) {
        PanelPopupRowOptions o;
        o.label = label;
        o.options = std::move(options);
        o.value = value;
        o.muted = muted;
        o.disabled = orchestrationSaving_.contains(QLatin1String(key));
        o.buttonWidth = kPermissionValueWidth;
        const QString k = QLatin1String(key);
        o.onChanged = [this, k](const QString& v) { changeOrchestration(k, v); };
        auto* row = new PanelPopupRow(std::move(o), parent);
        row->setObjectName(QStringLiteral("orch-row-") + k);
        return static_cast<QWidget*>(row);
    };
    QList<PanelPopupOption> limits;
    // The current limit is among these, so the value passed below has a matching option: with
    // pipeMax 4 the row offers 4 between 3 and 5.
    for (int n : orchestrationPipeLimits(s.pipeMax)) limits.push_back({QString::number(n), QString::number(n)});
    // A row for display only: it has a label and a fixed value but no handler, and no settings key
    // stands behind it.
    PanelInfoRowOptions reserved;
    reserved.label = l10n.machineOrchGroupCompose();
    reserved.value = l10n.machineOrchGroupReservedValue();
    // The keys given here are the ones changeOrchestration writes, so the option values must be
    // texts the settings understand. The last argument mutes one value of each key: ask, 3 and on.
    // A limit of 5, for example, is drawn unmuted.
    return {popup("pipe-create", l10n.machineOrchPipeCreate(),
                  {{agent_permission::ask, l10n.agentPermissionStateAsk()}, {agent_permission::allow, l10n.machineChannelAssetAllow()}},
                  s.pipeCreateAsk ? agent_permission::ask : agent_permission::allow, s.pipeCreateAsk),
            popup("pipe-max", l10n.machineOrchPipeMax(), limits, QString::number(s.pipeMax), s.pipeMax == 3),
            popup("remote-session", l10n.machineOrchRemoteSession(),
                  {{QStringLiteral("on"), l10n.machineChannelAssetAllow()}, {QStringLiteral("off"), l10n.machineOrchOff()}},
                  s.remoteSession ? QStringLiteral("on") : QStringLiteral("off"), s.remoteSession),
            new PanelInfoRow(std::move(reserved), parent)};
}

// Reached only after permissionLoadStateView has returned null, so the record can be dereferenced
// here and in operationRow.
QWidget* AgentPermissionPanel::buildPermissions()
{
    const AppLocalizations& l10n = appL10n();
    QWidget* host = nullptr; // the scaffold adopts every row
    QList<QWidget*> children;
    children << new PanelSectionTitle(l10n.agentPermissionGroupFriends(), host);
    children << permissionPanelCard({operationRow("friend.add", host), operationRow("friend.accept", host),
                                     operationRow("friend.remove", host)},
                                    host);

    children << new PanelSectionTitle(l10n.momentsTitle(), host);
    // One widget for the publish row and its audience block, so that the card draws no divider
    // between the two.
    auto* publish = new QWidget(host);
    auto* publishColumn = new QVBoxLayout(publish);
    publishColumn->setContentsMargins(0, 0, 0, 0);
    publishColumn->addWidget(operationRow("moment.publish", publish));
    // Valid only until the next change replaces the record, so the callback below doesn't capture
    // it.
    const AgentPermissions& record = *editor_->record();
    publishColumn->addWidget(new MomentAudienceBlock(
        record, record.stateOf("moment.publish") == agent_permission::deny, editor_->audienceBusy(), true,
        [this](const QString& audience, bool included) { changeAudience(audience, included); }, publish));
    children << permissionPanelCard({publish, operationRow("moment.comment", host), operationRow("moment.delete", host),
                                     operationRow("moment.react", host)},
                                    host);

    // Without a channel scope the settings are never filled and the group is left out; the test
    // also guards the dereference in orchestrationRows.
    if (channelScope_ && settings_) {
        children << new PanelSectionTitle(l10n.machineChannelSettingsOrchestrationHeading(), host);
        children << permissionPanelCard(orchestrationRows(host), host);
        children << new PanelFootNote(l10n.machineOrchFootnote(), host);
    }

    children << new PanelSectionTitle(l10n.agentPermissionGroupChats(), host);
    // The detail text belongs to the row above it, so both go into the card as a single entry.
    auto* groups = new QWidget(host);
    auto* groupsColumn = new QVBoxLayout(groups);
    groupsColumn->setContentsMargins(0, 0, 0, 8);
    groupsColumn->addWidget(operationRow("group.manage", groups));
    auto* detail = new QLabel(l10n.agentPermissionOpGroupManageDetail(), groups);
    detail->setWordWrap(true);
    detail->setContentsMargins(16, 0, 16, 0);
    detail->setStyleSheet(QStringLiteral("font-size: 12px;"));
    groupsColumn->addWidget(detail);
    children << permissionPanelCard({groups}, host);
    children << new PanelFootNote(l10n.agentPermissionAskFootnote(), host);
    return new PanelScaffold(nullptr, children, nullptr, this);
}
