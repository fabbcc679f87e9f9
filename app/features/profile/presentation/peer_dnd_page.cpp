/*
 * Assembles the quiet settings of one account as two cards. The first is built once in the
 * constructor from rows the profile ports supply, and a port that is unset leaves its row out. The
 * second lists the hidden agents and is rebuilt by renderAgents() when the list or the set of
 * ignored ids changes. It sits in a box of its own, so it can be replaced without touching the
 * first card.
 */
#include "app/features/profile/presentation/peer_dnd_page.h"

#include "app/core/providers/user_cache.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/features/moments/logic/moment_author_prefs_notifier.h"
#include "app/features/moments/logic/visible_moment_feed.h"
#include "app/features/profile/logic/profile_page_ports.h"
#include "app/features/profile/presentation/profile_label.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// One hidden agent of the account: its avatar, name and badge, and the switch that shows it again.
QWidget* agentHideRow(ProviderContainer& scope, const QString& agentId)
{
    const ProfileDisplay display = scope.read(profileDisplayProvider(agentId));
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("dnd-agent-") + agentId);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(PanelLook::kRowPaddingH, 6, PanelLook::kRowPaddingH, 6);
    layout->setSpacing(8);
    layout->addWidget(new UnifiedAvatar(scope, {.name = display.name.isEmpty() ? QStringLiteral("?") : display.name, .agent = true,
                                                .size = 36, .avatarUrl = display.avatarUrl, .toneKey = agentId}));
    layout->addWidget(new ProfileLabel(display.name, AppTextStyles::bodyLarge(), PaletteRole::textPrimary));
    layout->addWidget(new AgentBadge(appL10n().agentKindGeneric()));
    layout->addStretch(1);
    // The switch's callback outlives this call, so it takes the container by pointer and the id by
    // value.
    ProviderContainer* s = &scope;
    // On means ignored: switching off passes false to setIgnored() and shows that agent's moments
    // again.
    auto* toggle = new AppSwitch(scope.read(momentIgnoredIdsProvider).contains(agentId), [s, agentId](bool on) {
        fireAndForget("profile.dnd.agent_moments", s->read(momentAuthorPrefsProvider.notifier)->setIgnored(agentId, on));
    });
    toggle->setScale(PanelLook::kSwitchScale);
    layout->addWidget(toggle);
    return row;
}

} // namespace

PeerDndSubPage::PeerDndSubPage(ProviderContainer& scope, QString peerId, std::optional<QString> directChatId, QWidget* parent)
    : QWidget(parent), scope_(scope), peerId_(std::move(peerId))
{
    setObjectName(QStringLiteral("peer-dnd-page"));
    const ProfilePagePorts ports = scope_.read(profilePagePortsProvider);
    QList<QWidget*> rows;
    // The divider comes in only together with the mute row, so a page with just the hide row has
    // no line above it.
    if (directChatId && ports.muteRow) rows << ports.muteRow(*directChatId, nullptr) << new PanelRowDivider();
    if (ports.momentHideRow) {
        // Inset like the mute row above it.
        auto* hide = new QWidget;
        auto* inset = new QHBoxLayout(hide);
        inset->setContentsMargins(PanelLook::kRowPaddingH, PanelLook::kRowPaddingV, PanelLook::kRowPaddingH, PanelLook::kRowPaddingV);
        inset->addWidget(ports.momentHideRow(peerId_, hide));
        rows << hide;
    }
    auto* card = new PanelCard(rows);
    card->setObjectName(QStringLiteral("dnd-rows"));

    auto* agentsBox = new QWidget;
    agentsSlot_ = new QVBoxLayout(agentsBox);
    agentsSlot_->setContentsMargins(0, 0, 0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PanelScaffold(nullptr, {card, agentsBox}));

    // Both listeners ignore the value they are given, since renderAgents() reads the providers
    // again.
    subs_.push_back(scope_.listen(ownerHiddenMomentAgentsProvider(peerId_), [this](const AsyncValue<QStringList>&) { renderAgents(); }));
    subs_.push_back(scope_.listen(momentIgnoredIdsProvider, [this](const QSet<QString>&) { renderAgents(); }));
    renderAgents();
}

void PeerDndSubPage::renderAgents()
{
    // The change may have come from a switch inside this very card, so it is deleted later, once
    // that handler has returned.
    if (agents_) agents_->deleteLater();
    // Cleared at once, because the early return below would otherwise leave a pointer to a widget
    // about to be deleted.
    agents_ = nullptr;
    const AsyncValue<QStringList> hidden = scope_.read(ownerHiddenMomentAgentsProvider(peerId_));
    const QStringList* ids = hidden.valueOrNull();
    // Without a list, or with an empty one, the box stays empty and the heading is left out too.
    if (!ids || ids->isEmpty()) return;
    // The heading is the card's first row, so two agents make three rows.
    QList<QWidget*> rows{new PanelSectionTitle(appL10n().profileDndAgentsHeader())};
    for (const QString& id : *ids) rows << agentHideRow(scope_, id);
    agents_ = new PanelCard(rows);
    agents_->setObjectName(QStringLiteral("dnd-agents"));
    agentsSlot_->addWidget(agents_);
}
