/*
 * Hosts the selected settings section as the root of a page stack. sync() compares the model's
 * pane identity with the one last shown and, when they differ, throws the whole stack away and
 * builds a new root through buildRoot(). Pages further in are added by pushSettingsPanePage(),
 * which finds the pane by walking up from the calling widget. The pane keeps references to the
 * model and the page table, so both must outlive it.
 */
#include "app/features/settings/presentation/settings_detail_pane.h"

#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/settings/presentation/agent_door_panes.h"
#include "app/features/settings/presentation/settings_sidebar.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace {

constexpr int kPaneTopGap = 20;

// Climbs from w itself through its parents and returns the nearest pane, or null when it reaches
// the top or a modal sheet first.
SettingsDetailPane* paneAround(const QWidget* w)
{
    for (const QWidget* at = w; at; at = at->parentWidget()) {
        if (auto* pane = qobject_cast<SettingsDetailPane*>(const_cast<QWidget*>(at))) return pane;
        // A sheet over the window has its own stack.
        if (qobject_cast<const DesktopModalSheet*>(at)) return nullptr;
    }
    return nullptr;
}

} // namespace

QString settingsSectionTitle(SettingsSection section)
{
    const AppLocalizations& l = appL10n();
    switch (section) {
    case SettingsSection::profile: return l.settingsProfile();
    case SettingsSection::account: return l.settingsAccount();
    case SettingsSection::privacySecurity: return l.mePrivacySecurity();
    case SettingsSection::agents: return l.agentMyAgents();
    case SettingsSection::capabilities: return l.localAgentsServicesTitle();
    case SettingsSection::agentTools: return l.settingsAgentTools();
    case SettingsSection::notification: return l.settingsNotifications();
    case SettingsSection::storage: return l.settingsStorage();
    case SettingsSection::language: return l.settingsLanguage();
    case SettingsSection::appearance: return l.settingsAppearance();
    case SettingsSection::about: return l.settingsAbout();
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {};
}

void swapSettingsContent(QVBoxLayout* layout, QPointer<QWidget>& slot, QWidget* next)
{
    if (slot) {
        layout->removeWidget(slot);
        // Deletion waits for the event loop, so the old page is hidden now; otherwise it could
        // stay visible beside its successor until then.
        slot->hide();
        slot->deleteLater();
    }
    slot = next;
    layout->addWidget(next, 1);
}

QWidget* settingsPlaceholderPage(const QString& title)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("settingsPlaceholder"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PanelHeader(title));
    layout->addWidget(new EmptyState(kitIcon(KitIcon::settings), title), 1);
    return page;
}

SettingsDetailPane::SettingsDetailPane(ProviderContainer& scope, SettingsWindowModel& model, const SettingsPages& pages,
                                       QWidget* window, std::function<void()> openCreateAgent, QWidget* parent)
    : QWidget(parent), scope_(scope), model_(model), pages_(pages), window_(window), openCreateAgent_(std::move(openCreateAgent))
{
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, kPaneTopGap, 0, 0);
    // Builds the first root, which needs layout_ to be in place.
    sync();
}

QWidget* SettingsDetailPane::buildRoot()
{
    // The callbacks handed to pages hold the model, not the pane, and are valid as long as the
    // model lives.
    SettingsWindowModel* model = &model_;
    auto jumpTo = [model](SettingsSection s) { model->jumpTo(s); };
    const SettingsPageArgs args{scope_, window_, jumpTo};
    const SettingsSection section = model_.selected();
    switch (section) {
    case SettingsSection::agents:
        return new AgentDetailRoot(scope_, pages_, model_.agentsExpanded(), jumpTo, openCreateAgent_);
    case SettingsSection::capabilities:
        // A collapsed door has nothing selected to show, so its landing page stands in; agentTools
        // below does the same.
        if (!model_.capsExpanded()) return new AgentDoorLanding(scope_, jumpTo);
        return new CapabilityDetailRoot(scope_, pages_, [model] { model->serviceRemoved(); });
    case SettingsSection::agentTools: {
        if (!model_.toolsExpanded()) return new AgentDoorLanding(scope_, jumpTo);
        // find() rather than operator[], which would insert an empty factory and cannot be used on
        // the const table. An entry holding an empty function gets the placeholder just like a
        // missing one.
        const auto tool = pages_.tools.find(model_.tool());
        if (tool != pages_.tools.end() && tool->second) return tool->second(args);
        return settingsPlaceholderPage(agentToolLabel(model_.tool()));
    }
    // The remaining sections come from the table; one without a usable factory gets its title over
    // the empty state.
    default: {
        const auto page = pages_.sections.find(section);
        if (page != pages_.sections.end() && page->second) return page->second(args);
        return settingsPlaceholderPage(settingsSectionTitle(section));
    }
    }
}

void SettingsDetailPane::sync()
{
    const SettingsPaneIdentity identity = model_.paneIdentity();
    // Makes repeated calls cheap and keeps pushed pages while the identity stays the same. The
    // navigator_ test forces a build on the first call, or if the stack has been destroyed.
    if (identity_ == identity && navigator_) return;
    identity_ = identity;
    if (navigator_) {
        layout_->removeWidget(navigator_);
        navigator_->hide();
        // The change may come from a click inside the old stack, so it is taken out and hidden now
        // but deleted only once control is back in the event loop.
        navigator_->deleteLater();
    }
    QWidget* root = buildRoot();
    root_ = root;
    navigator_ = new ModalPageStack(root, this);
    layout_->addWidget(navigator_);
    navigator_->show();
    ++starts_;
}

// The title is used only for the sheet opened outside the pane; a page pushed on the pane's stack
// goes in without it.
Task<QVariant> pushSettingsPanePage(QWidget* context, QWidget* page, QString title)
{
    SettingsDetailPane* pane = paneAround(context);
    // The second test covers a pane whose stack is already destroyed, where the QPointer reads
    // null.
    if (!pane || !pane->navigator()) {
        Task<QVariant> opened = pushModalSubPage(context, page, std::move(title));
        co_return co_await std::move(opened);
    }
    Task<QVariant> pushed = pane->navigator()->push(page);
    co_return co_await std::move(pushed);
}
