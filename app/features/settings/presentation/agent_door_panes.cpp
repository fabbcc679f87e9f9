/*
 * Builds the agents door's panes and swaps them as the selection changes. Both roots work alike:
 * the constructor subscribes to a list provider and a selected-id provider, and a change in either
 * runs rebuild(), which reads the current state, works out the fitting pane and leaves the present
 * one alone if it already fits. The agent root moves between the empty pane, an agent's page, the
 * not-found pane and the landing; the capability root between a service's page and an empty state.
 * Both hold the given SettingsPages by reference, so it must outlive them.
 */
#include "app/features/settings/presentation/agent_door_panes.h"

#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/router/desktop_layout.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/agents_cloud/logic/my_agents_notifier.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/settings/logic/settings_lists.h"
#include "app/features/settings/presentation/settings_detail_pane.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QVBoxLayout>

namespace {

QWidget* countRow(const QString& label, const QString& value, std::function<void()> onTap)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(PanelLook::kRowPaddingH, PanelLook::kRowPaddingV, PanelLook::kRowPaddingH, PanelLook::kRowPaddingV);
    auto* name = new QLabel(label);
    name->setFont(kitFont(AppTextStyles::bodyMedium()));
    kitTint(name, KitRoles::textPrimary);
    auto* count = new QLabel(value);
    count->setFont(kitFont(AppTextStyles::bodyMedium()));
    kitTint(count, KitRoles::textSecondary);
    row->addWidget(name, 1);
    row->addWidget(count);
    row->addWidget(new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary));
    return new DesktopRowInk(content, {.onTap = std::move(onTap)});
}


} // namespace

AgentDoorLanding::AgentDoorLanding(ProviderContainer& scope, std::function<void(SettingsSection)> jumpTo, QWidget* parent)
    : QWidget(parent)
{
    const AppLocalizations& l = appL10n();
    struct Count {
        SettingsSection section;
        QString label;
        qsizetype value;
    };
    // The agents row is listed even at zero, while services and tools need a count above zero: 0
    // agents, 2 services and no tools give two rows, "0" and "2".
    QList<Count> shown{{SettingsSection::agents, l.agentMyAgents(), settingsAgents(scope).size()}};
    if (const qsizetype services = settingsServices(scope).size(); services > 0)
        shown.append({SettingsSection::capabilities, l.localAgentsServicesTitle(), services});
    if (const qsizetype tools = availableAgentTools().size(); tools > 0)
        shown.append({SettingsSection::agentTools, l.settingsAgentTools(), tools});
    QList<QWidget*> rows;
    for (const Count& c : shown) {
        // Dividers go between rows only, so three counts make five widgets.
        if (!rows.isEmpty()) rows.append(new PanelRowDivider());
        const SettingsSection section = c.section;
        counts_.append({c.label, QString::number(c.value)});
        // The handler copies jumpTo and the section because a tap comes after this constructor's
        // locals are gone; with an empty jumpTo it does nothing.
        rows.append(countRow(c.label, QString::number(c.value), [jumpTo, section] { if (jumpTo) jumpTo(section); }));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PanelScaffold(new PanelHeader(l.agentMyAgents()),
                                        {new PanelCard(rows), new PanelFootNote(l.settingsDoorAgentsLandingHint())}));
}

QWidget* agentEmptyPane(const QString& title, std::function<void()> onRegister)
{
    // An empty callback gives a pane without a button, which is how the not-found pane is made.
    if (!onRegister) return new EmptyState(kitIcon(KitIcon::agent), title);
    return new EmptyState(kitIcon(KitIcon::agent), title, appL10n().agentRegister(),
                          std::move(onRegister));
}

AgentDetailRoot::AgentDetailRoot(ProviderContainer& scope, const SettingsPages& pages, bool agentsExpanded,
                                 std::function<void(SettingsSection)> jumpTo, std::function<void()> openCreateAgent,
                                 QWidget* parent)
    : QWidget(parent), scope_(scope), pages_(pages), agentsExpanded_(agentsExpanded), jumpTo_(std::move(jumpTo)),
      openCreateAgent_(std::move(openCreateAgent))
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    subs_.push_back(scope_.listen(myAgentsProvider, [this](const auto&) { rebuild(); }));
    subs_.push_back(scope_.listen(selectedAgentIdProvider, [this](const auto&) { rebuild(); }));
    rebuild();
}

// Pane changes go through here so that shown_, shownAgentId_ and the widget stay in step; leaving
// agentId out clears the stored id.
void AgentDetailRoot::show(Shown shown, QWidget* content, QString agentId)
{
    shown_ = shown;
    shownAgentId_ = std::move(agentId);
    swapSettingsContent(layout_, content_, content);
}

// An id missing from a non-empty list gets one reload before it counts as unknown. Take "a7" with
// agentsExpanded_ set: the first pass stores it in reloadedFor_, queues the load and falls through
// to the landing; the next pass, with "a7" still missing, shows the not-found pane. reloadedFor_
// holds a single id, so selecting a different unknown id earns that one its own reload.
void AgentDetailRoot::rebuild()
{
    const QList<AgentInfo> agents = settingsAgents(scope_);
    if (agents.isEmpty()) {
        if (shown_ != Shown::empty || !content_) show(Shown::empty, agentEmptyPane(appL10n().agentEmptyTitle(), openCreateAgent_));
        return;
    }
    const std::optional<QString> id = scope_.read(selectedAgentIdProvider);
    if (agentsExpanded_ && id) {
        for (const AgentInfo& agent : agents) {
            if (agent.id.isEmpty() || agent.id != *id) continue;
            // A list update keeps the live page of the same agent, so its widget state survives.
            if (shown_ == Shown::manage && shownAgentId_ == agent.id && content_) return;
            QWidget* page = pages_.agentManage ? pages_.agentManage(scope_, agent.id, agent) : settingsPlaceholderPage(agent.nickname);
            return show(Shown::manage, page, agent.id);
        }
        if (reloadedFor_ == *id) {
            if (shown_ != Shown::notFound) show(Shown::notFound, agentEmptyPane(appL10n().agentNotFound(), {}));
            return;
        }
        // Marked before the load is queued: a list change re-enters rebuild(), and an unmarked id
        // would ask for a reload each time.
        reloadedFor_ = *id;
        ProviderContainer* s = &scope_;
        // Queued so that the load starts after this rebuild has returned; with this as the context
        // object, Qt drops the call if the pane is destroyed first.
        QMetaObject::invokeMethod(
            this, [s] { fireAndForget("settings.agents.reload", s->read(myAgentsProvider.notifier)->load()); }, Qt::QueuedConnection);
    }
    if (shown_ != Shown::landing || !content_) show(Shown::landing, new AgentDoorLanding(scope_, jumpTo_));
}

CapabilityDetailRoot::CapabilityDetailRoot(ProviderContainer& scope, const SettingsPages& pages,
                                           std::function<void()> onServiceRemoved, QWidget* parent)
    : QWidget(parent), scope_(scope), pages_(pages), onServiceRemoved_(std::move(onServiceRemoved))
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    subs_.push_back(scope_.listen(apiServiceConfigProvider, [this](const auto&) { rebuild(); }));
    subs_.push_back(scope_.listen(selectedSettingsServiceIdProvider, [this](const auto&) { rebuild(); }));
    rebuild();
}

void CapabilityDetailRoot::rebuild()
{
    const QString id = scope_.read(selectedSettingsServiceIdProvider).value_or(QString());
    const auto service = settingsServiceById(scope_, id);
    // An id without a matching service counts as no selection. When service "s1" is removed, shown
    // goes from "s1" to empty, which no longer equals shownServiceId_, and the empty state
    // replaces its page.
    const QString shown = service ? id : QString();
    // content_ is a QPointer, so a page deleted elsewhere reads as null and is built again even
    // for the same id.
    if (built_ && shown == shownServiceId_ && content_) return;
    built_ = true;
    shownServiceId_ = shown;
    if (!service) {
        swapSettingsContent(layout_, content_,
                       new EmptyState(kitIcon(KitIcon::chip), appL10n().localAgentsServicesEmptyTitle()));
        return;
    }
    QWidget* page = pages_.serviceSettings ? pages_.serviceSettings(scope_, service, onServiceRemoved_)
                                           : settingsPlaceholderPage(service->displayName());
    swapSettingsContent(layout_, content_, page);
}
