/*
 * Builds the Local Agents page once as a fixed frame (header, scrolling body, footer) and then
 * fills it again from provider state whenever that state changes. The subscriptions all lead to
 * one queued rebuild, which reads the providers afresh, shows either the sections or the
 * introduction, and replaces the service and agent tiles. Taps, menus and the footer go out
 * through the shared actions object, while a card swap updates the key list kept here and saves
 * it. That key list and the list of current agent tiles are set anew by each section rebuild, and
 * swapping and resizing work on them in between.
 */
#include "app/features/local_agents/presentation/local_agents_desktop_page.h"

#include "app/core/providers/preferences/local_agent_settings.h"
#include "app/core/providers/user_cache.h"
#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/utils/list_swap.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/education_block.h"
#include "app/core/widgets/shared/feed_help_overlay.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agent_identity.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/local_agents_cards.h"
#include "app/features/local_agents/presentation/local_agents_tab_rules.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/features/local_agents/presentation/service_settings_pane.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The introduction shown while local agents are off, and in the help panel.
QWidget* localAgentsIntro(QWidget* parent)
{
    auto* intro = new LocalAgentsEducation(parent);
    intro->setObjectName(QStringLiteral("local-agents-intro"));
    return intro;
}

} // namespace

// The frame is built before the first rebuild because rebuildNow uses switch_, sections_, intro_,
// services_, agentsSlot_ and noServiceHint_ without null checks. buildFooter creates switch_, so
// it too has to run before that call.
LocalAgentsDesktopPage::LocalAgentsDesktopPage(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), actions_(std::make_unique<LocalAgentsPageActions>(scope, this))
{
    setObjectName(QStringLiteral("local-agents-page"));
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Each press makes a new introduction without a parent for the overlay. The one in the page
    // body stays where it is, since a widget can sit in only one place.
    auto* help = new QuietLink(kitIcon(KitIcon::info), l.zandelHelpExpand(), [this] {
        fireAndForget("localAgents.help", showFeedHelpOverlay(this, localAgentsIntro(nullptr)));
    });
    column->addWidget(new DesktopFeedHeader(l.localAgentsTitle(), help, this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so a window resize reaches agentsSlot_ and, through
    // the event filter, the agent tiles.
    scroll_->setWidgetResizable(true);
    auto* body = new QWidget(scroll_);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(32, 24, 24, 24);
    bodyColumn->setSpacing(0);

    sections_ = new QWidget(body);
    auto* sectionColumn = new QVBoxLayout(sections_);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(0);
    const AppPalette& p = AppPaletteContext::palette(this);
    auto header = [&](const QString& text) {
        QLabel* h = localAgentsText(text, AppTextStyles::bodySmall(), p.textSecondary(), sections_);
        QFont f = h->font();
        f.setWeight(QFont::Medium);
        h->setFont(f);
        sectionColumn->addWidget(h);
        sectionColumn->addSpacing(12);
    };
    header(l.localAgentsServicesTitle());
    services_ = new LocalAgentsTileGrid(LocalAgentsTab::kServiceTileMin, sections_);
    services_->setObjectName(QStringLiteral("local-agents-services"));
    sectionColumn->addWidget(services_);
    sectionColumn->addSpacing(32);
    header(l.localAgentsAgentsTitle());
    agentsSlot_ = new QWidget(sections_);
    agentsSlot_->setObjectName(QStringLiteral("local-agents-agents"));
    auto* agentsColumn = new QVBoxLayout(agentsSlot_);
    agentsColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->addWidget(agentsSlot_);
    // The agent tiles get fixed widths worked out from this slot, so its resizes have to be
    // watched. The slot outlives the grids placed in it, which is why the filter sits here and
    // needs installing only once.
    agentsSlot_->installEventFilter(this);
    noServiceHint_ = localAgentsText(l.localAgentsAgentsEmptyNoService(), AppTextStyles::bodySmall(), p.textTertiary(), sections_);
    noServiceHint_->setContentsMargins(0, 8, 0, 8);
    sectionColumn->addWidget(noServiceHint_);
    bodyColumn->addWidget(sections_);

    // The introduction shares the column with sections_. rebuildNow shows one and hides the other,
    // and the hidden one takes no room.
    intro_ = new QWidget(body);
    auto* introColumn = new QVBoxLayout(intro_);
    introColumn->setContentsMargins(0, 8, 8, 8);
    QWidget* education = localAgentsIntro(intro_);
    education->setMaximumWidth(340);
    introColumn->addWidget(education, 0, Qt::AlignHCenter);
    bodyColumn->addWidget(intro_);
    // The stretch takes the spare height, so short content stays at the top of the viewport.
    bodyColumn->addStretch(1);
    scroll_->setWidget(body);
    column->addWidget(scroll_, 1);
    column->addWidget(buildFooter());

    // The providers hold values of different types, so the parameter is generic, and it is ignored
    // because the rebuild reads each value itself. A provider read by the rebuild but not listed
    // here does not refresh the page when it changes: userCacheProvider is one such.
    auto queue = [this](const auto&) { scheduleRebuild(); };
    subs_.push_back(scope_.listen(localAgentsEnabledProvider, queue));
    subs_.push_back(scope_.listen(addedLocalAgentServicesProvider, queue));
    subs_.push_back(scope_.listen(localAgentHostProbeProvider, queue));
    subs_.push_back(scope_.listen(localAgentsProvider, queue));
    subs_.push_back(scope_.listen(apiServiceConfigProvider, queue));
    subs_.push_back(scope_.listen(localAgentsBoardOrderProvider, queue));
    subs_.push_back(scope_.listen(localAgentsChannelPortProvider, queue));
    // The first build runs directly, so the page already has its tiles when the constructor
    // returns.
    rebuildNow();
    // Each visit probes the added services again, once the page has shown.
    ProviderContainer* s = &scope_;
    // The page is the context object, so Qt drops the queued call if the page is destroyed first.
    // Probe results come back through the localAgentHostProbeProvider subscription above.
    QMetaObject::invokeMethod(
        this, [s] { fireAndForget("localAgents.probe.refresh", s->read(localAgentHostProbeProvider.notifier)->refresh()); },
        Qt::QueuedConnection);
}

LocalAgentsDesktopPage::~LocalAgentsDesktopPage() = default;

QWidget* LocalAgentsDesktopPage::buildFooter()
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("local-agents-footer"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(24, 20, 20, 20);
    row->setSpacing(0);
    // The switch starts from the provider, and every rebuild writes the provider's value into it
    // again. The provider therefore holds the setting, and the switch only shows it and asks for a
    // change.
    switch_ = new AppSwitch(scope_.read(localAgentsEnabledProvider), [this](bool value) {
        fireAndForget("localAgents.master", actions_->masterToggle(value));
    }, false, bar);
    switch_->setObjectName(QStringLiteral("local-agents-master"));
    // The line beside it says more; a screen reader hears what the switch allows.
    switch_->setAccessibleName(l.localAgentsMasterToggle());
    row->addWidget(switch_);
    row->addSpacing(8);
    QLabel* text = localAgentsText(l.localAgentsMasterToggle() + QStringLiteral(" \u00B7 ") + l.localAgentsEducationSafety(),
                                   AppTextStyles::bodySmall(), p.textTertiary(), bar);
    // The long line would otherwise force a minimum width on the footer and the page. With its
    // width hint ignored and a stretch of 1, the label takes whatever the switch and the links
    // leave over.
    text->setMinimumWidth(0);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(text, 1);
    row->addSpacing(16);
    row->addWidget(new QuietLink(kitIcon(KitIcon::download), QStringLiteral("SKILL.md"),
                                 [this] { actions_->openChannelSkill(); }, bar));
    row->addSpacing(16);
    row->addWidget(new QuietLink(kitIcon(KitIcon::history), l.localAgentsActivityTitle(),
                                 [this] { actions_->openActivityLog(); }, bar));
    row->addSpacing(16);
    auto* sites = new QuietLink(kitIcon(KitIcon::shield), l.localAgentsDoorTitle(),
                                [this] { actions_->openAuthorizedSites(); }, bar);
    sites->setObjectName(QStringLiteral("local-agents-authorized-sites"));
    row->addWidget(sites);
    return bar;
}

// Asks isHidden rather than isVisible, so the answer is right even before the page itself is on
// screen: isVisible is false while an ancestor is not shown.
bool LocalAgentsDesktopPage::showsIntro() const
{
    return !intro_->isHidden();
}

// Both checks are needed. While agents are off the hint is not updated and keeps its own flag from
// the last section rebuild, although its hidden parent keeps it off the screen.
bool LocalAgentsDesktopPage::showsNoServiceHint() const
{
    return !sections_->isHidden() && !noServiceHint_->isHidden();
}

// Merges a burst of changes into one rebuild. If three providers change before the event loop runs
// again, the first call posts the rebuild and the other two return at the flag. Running later also
// keeps tiles from being replaced in the middle of a provider's notification.
void LocalAgentsDesktopPage::scheduleRebuild()
{
    if (rebuildQueued_) return;
    rebuildQueued_ = true;
    QMetaObject::invokeMethod(this, [this] { rebuildNow(); }, Qt::QueuedConnection);
}

// The flag is cleared first, so a change that arrives during the rebuild queues another pass
// instead of being lost. While agents are off the old tiles stay in the hidden sections, and
// turning agents on rebuilds them.
void LocalAgentsDesktopPage::rebuildNow()
{
    rebuildQueued_ = false;
    const bool enabled = scope_.read(localAgentsEnabledProvider);
    switch_->setValue(enabled);
    sections_->setVisible(enabled);
    intro_->setVisible(!enabled);
    if (enabled) rebuildSections();
}

// The indexes are card positions in the grid and are used directly as positions in boardKeys_, so
// cards and keys must stay in the same order. The local list is updated before the save starts, so
// a second swap builds on the first without waiting for the provider.
void LocalAgentsDesktopPage::swapCards(int from, int to)
{
    const QList<QString> swapped = swappedInList(boardKeys_, from, to);
    // A swap that changes nothing is not saved.
    if (swapped == boardKeys_) return;
    boardKeys_ = swapped;
    fireAndForget("localAgents.board.save", scope_.read(localAgentsBoardOrderProvider.notifier)->save(swapped));
}

void LocalAgentsDesktopPage::rebuildSections()
{
    const AppLocalizations& l = appL10n();
    const QList<QString> added = scope_.read(addedLocalAgentServicesProvider);
    const LocalAgentHostProbes probes = scope_.read(localAgentHostProbeProvider);
    const QList<LocalAgentBinding> bindings = scope_.read(localAgentsProvider.notifier)->bindings();
    const ApiServiceState api = scope_.read(apiServiceConfigProvider);
    const std::shared_ptr<const LocalAgentHosts> hosts = scope_.read(localAgentHostsProvider);
    const LocalAgentsChannelPort port = scope_.read(localAgentsChannelPortProvider);

    const QList<LocalAgentsHostPtr> services = hosts->localAgentServices(QStringList(added), api.configs);
    bool anyReady = false;
    QList<QWidget*> serviceTiles;
    for (const LocalAgentsHostPtr& service : services) {
        const std::optional<HostProbe> probe = probes.forHost(service->id());
        // One ready service is enough for the whole page: it turns the create tile on and hides
        // the hint. A service without a probe result does not count, and with no services at all
        // this stays false.
        anyReady = anyReady || (probe && probe->state == HostProbeState::ready);
        QList<LocalAgentBinding> own;
        for (const LocalAgentBinding& b : bindings)
            if (b.hostId == service->id()) own.append(b);
        auto* card = new LocalAgentsServiceCard(scope_, service, probe, probes.isProbingHost(service->id()),
                                                probes.detectedVersionFor(service->id()), own,
                                                [this, service] { actions_->openServiceSettings(service); });
        // The add tile below gets the same minimum height, so it lines up with the service cards
        // beside it.
        card->setMinimumHeight(static_cast<int>(pinnedCardHeight(AppTextScale::current(), devicePixelRatioF())));
        serviceTiles.append(card);
    }
    auto* addTile = new LocalAgentsGhostTile(l.localAgentsAddService(), [this] {
        fireAndForget("localAgents.add", actions_->openAddService());
    });
    addTile->setObjectName(QStringLiteral("local-agents-add-service"));
    addTile->setMinimumHeight(static_cast<int>(pinnedCardHeight(AppTextScale::current(), devicePixelRatioF())));
    // The add tile comes last, so the grid has a tile even when no service has been added.
    serviceTiles.append(addTile);
    services_->setTiles(serviceTiles);

    const QList<LocalAgentsChannelAgent> identities = localAgentsVisibleIdentities(port.agentList(), bindings);
    const QList<LocalAgentsChannelPipe> pipes = port.pipeList();
    // This list decides which agent cards are built and in what order. It is worked out from the
    // saved order and from what is present now, replacing any order left by an earlier swap.
    boardKeys_ = orderedBoardKeys(scope_.read(localAgentsBoardOrderProvider),
                                  localAgentsPresentBoardKeys(identities, bindings, pipes));
    QList<QWidget*> agentTiles;
    for (const QString& key : boardKeys_) {
        QWidget* tile = nullptr;
        // A key is a two-character prefix and an id. For example, "p:42" gives "42", which is
        // compared with the agent id of each pipe. After "m:" the id is an identity's scope, and
        // under any other prefix it is the agent id of a binding.
        const QString id = key.mid(2);
        if (key.startsWith(QStringLiteral("m:"))) {
            for (const LocalAgentsChannelAgent& a : identities) {
                if (a.scope != id) continue;
                tile = new LocalAgentsChannelCard(scope_, channelCardInputs(port, a));
                tile->setObjectName(QStringLiteral("machine-") + a.scope);
            }
        } else if (key.startsWith(QStringLiteral("p:"))) {
            for (const LocalAgentsChannelPipe& pipe : pipes) {
                if (pipe.creds.agentId != id) continue;
                tile = new LocalAgentsChannelCard(scope_, pipeCardInputs(pipe));
                tile->setObjectName(QStringLiteral("pipe-") + pipe.creds.agentId);
            }
        } else {
            for (const LocalAgentBinding& b : bindings) {
                if (b.agentId != id) continue;
                // The two lookups may each return null. Without a service the card shows the host
                // id as its service name, and without a host its class stays unset, so the agent
                // still gets a card.
                const LocalAgentsHostPtr service = hosts->localAgentServiceById(b.hostId, api.configs);
                const LocalAgentsHostPtr host = hosts->localAgentHostById(b.hostId);
                LocalAgentCardInputs in;
                in.binding = b;
                in.displayName = actions_->liveName(b);
                in.serviceName = service ? service->displayName() : b.hostId;
                in.serviceAdded = added.contains(b.hostId);
                if (host) in.serviceClass = localagentserviceclass::of(*host);
                // The binding is captured by copy because the card's callbacks run long after this
                // loop and its local list are gone.
                in.openChat = [this, b] { actions_->openChat(b); };
                in.manage = actions_->manageOpener(b);
                in.remove = [this, b] { fireAndForget("localAgents.delete", actions_->deleteAgent(b)); };
                tile = new LocalAgentCard(scope_, std::move(in));
            }
        }
        if (!tile) continue;
        tile->setMinimumHeight(LocalAgentsTab::kAgentCardHeight);
        makeLocalAgentsTileTappable(tile);
        agentTiles.append(tile);
    }
    // Without a ready service the tile gets an empty callback and is inert. A probe change
    // rebuilds the page, so the tile comes alive once a service is ready.
    auto* createTile = new LocalAgentsGhostTile(l.localAgentsCreateAgent(),
                                                anyReady ? std::function<void()>([this] { actions_->startCreate(); }) : nullptr);
    createTile->setObjectName(QStringLiteral("local-agents-create"));
    createTile->setMinimumHeight(LocalAgentsTab::kAgentCardHeight);
    // A new grid each time: the kit's grid is built from its cards and reports swaps.
    auto* grid = new ReorderableCardGrid({.cards = agentTiles,
                                          .trailing = {createTile},
                                          .onSwap = [this](int from, int to) { swapCards(from, to); },
                                          .spacing = static_cast<int>(LocalAgentsTab::kGap),
                                          .runSpacing = static_cast<int>(LocalAgentsTab::kGap)},
                                         agentsSlot_);
    // The old grid is hidden at once so that it takes no room beside the new one. It is deleted
    // from the event loop, which lets a handler of one of its cards that is still running return
    // first.
    if (agents_) {
        agents_->hide();
        agents_->deleteLater();
    }
    agents_ = grid;
    agentsSlot_->layout()->addWidget(grid);
    // Replaced in the same pass as the grid, because the old pointers go stale once the old grid
    // is deleted and the next resize would use them. The create tile is added here to get the
    // cards' width, but it went to the grid as trailing and not as a card.
    agentTiles_ = agentTiles;
    agentTiles_.append(createTile);
    fitAgentTiles();
    // Placed now, not at the next layout pass: the board shows no frame of unplaced cards.
    grid->show();
    // The slot's layout runs first, since it gives the grid the geometry within which the grid's
    // own layout then places the cards.
    agentsSlot_->layout()->activate();
    grid->layout()->activate();
    noServiceHint_->setVisible(!anyReady);
}

// Widths are rounded down so that a row never outgrows the slot. Say three tiles and two gaps of
// 12 share 926: each tile's share is 300.67. At 300 the row takes 924 and fits, while at 301 it
// would take 927 and no longer fit.
void LocalAgentsDesktopPage::fitAgentTiles()
{
    const LocalAgentsTileFit fit = localAgentsTileFit(agentsSlot_->width(), LocalAgentsTab::kAgentTileMin);
    for (QWidget* tile : agentTiles_) tile->setFixedWidth(static_cast<int>(std::floor(fit.tileWidth)));
}

// Qt sends the resize event after the widget's size has changed, so fitAgentTiles reads the new
// width. The event is passed on and not consumed.
bool LocalAgentsDesktopPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == agentsSlot_ && event->type() == QEvent::Resize) fitAgentTiles();
    return QWidget::eventFilter(watched, event);
}

// Turns an identity into card inputs. Functions the port lacks leave their inputs empty, and an
// empty remove is what makes the card's canDelete false.
LocalAgentsChannelCardInputs LocalAgentsDesktopPage::channelCardInputs(const LocalAgentsChannelPort& port,
                                                                        const LocalAgentsChannelAgent& a)
{
    // Without a cached user the avatar URL stays empty, and the name is worked out from the
    // nickname alone.
    const std::optional<SessionPeer> peer = scope_.read(userCacheProvider)->peek(a.creds.userId);
    LocalAgentsChannelCardInputs in;
    in.scope = a.scope;
    in.creds = a.creds;
    in.displayName = localAgentDisplayNameOf(peer, a.creds.nickname);
    if (peer) in.avatarUrl = peer->avatarUrl;
    in.stateLabel = a.stateLabel;
    in.away = port.isAway();
    // The function and the scope are copied into the callback. The card repeats this read every 30
    // s, long after the caller's local port has gone.
    if (port.liveSessionCount) in.liveSessions = [count = port.liveSessionCount, s = a.scope] { return count(s); };
    if (port.setAway) in.back = [set = port.setAway] { set(false); };
    in.openChat = [this, c = a.creds] { actions_->openChannelChat(c); };
    in.manage = [this, s = a.scope] { actions_->openChannelSettings(s); };
    // Deleting needs the channel to remove the identity's local side too, or it would be half gone.
    if (port.deleteAgent) in.remove = [this, a] { fireAndForget("localAgents.delete.channel", actions_->deleteChannelAgent(a)); };
    return in;
}

// Pipes use the same card type with the pipe flag set. The away mark, session read and back action
// keep their empty defaults, while owner and binding text are filled instead. Remove is set
// unconditionally here, unlike for an identity.
LocalAgentsChannelCardInputs LocalAgentsDesktopPage::pipeCardInputs(const LocalAgentsChannelPipe& pipe)
{
    const AppLocalizations& l = appL10n();
    const std::optional<SessionPeer> peer = scope_.read(userCacheProvider)->peek(pipe.creds.userId);
    LocalAgentsChannelCardInputs in;
    in.scope = pipe.scope;
    in.creds = pipe.creds;
    in.pipe = true;
    in.displayName = localAgentDisplayNameOf(peer, pipe.creds.nickname);
    if (peer) in.avatarUrl = peer->avatarUrl;
    in.stateLabel = pipe.online ? l.localAgentsLiveOnline() : l.localAgentsLiveOffline();
    in.ownerName = pipe.ownerName;
    in.bindingText = localAgentsPipeBindingText(pipe);
    in.openChat = [this, c = pipe.creds] { actions_->openChannelChat(c); };
    in.manage = [this, pipe] { actions_->managePipe(pipe); };
    in.remove = [this, pipe] { fireAndForget("localAgents.delete.pipe", actions_->deletePipe(pipe)); };
    return in;
}

// The route keeps a pointer to the container, which must therefore outlive the registered pages.
// Each call of the builder makes a new page without a parent, so the page starts from current
// provider state and probes again.
void addLocalAgentsPages(RoutePages& pages, ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    pages.page(app_paths::localAgents, [s](const RouteState&, AppRouter&) -> QWidget* { return new LocalAgentsDesktopPage(*s); });
}
