/*
 * Shows the launcher card of a conversation as a popover and carries out the tile the user picks.
 * openConversationLauncher() reads the facts, turns them into tiles and waits for
 * showConversationLauncherPopover(), whose card closes its modal route with the chosen action as a
 * number. While the card is open, a watch on the same facts replaces the tiles when they change.
 * Mini apps are opened by the popover itself, so only the other tiles come back as an action. The
 * view may vanish during a wait, so it is held in a QPointer and checked again.
 */
#include "app/features/chat/presentation/conversation_tools/conversation_launcher.h"
#include "app/core/providers/known_user_profile.h"

#include "app/core/models/user_profile.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/zandel/zandel_identity_fetch.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/core/widgets/shared/kit_shadow_layer.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/core/widgets/shared/tile_grid_metrics.h"
#include "app/core/widgets/shared/tile_hover_lift.h"
#include "app/core/widgets/shared/zandel_tile.h"
#include "app/core/text/zandel_identity.h"
#include "app/features/agents_cloud/logic/agent_lookup_providers.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_detail_opener.h"
#include "app/features/chat/logic/conversation_tools/agent_console_access.h"
#include "app/features/chat/logic/conversation_tools/conversation_tool_ports.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/features/chat/presentation/conversation_tools/conversation_tool_pages.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/widgets/modal_route.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr Logger kLauncherLog{"chat.launcher"};

// The tile's mark: the label's first letter, which every font of the desktop can draw.
QString launcherGlyph(const QString& label) { return label.left(1).toUpper(); }

// One tile: the 56 x 56 box and the label under it.
class LauncherTileBody : public QWidget {
public:
    LauncherTileBody(QString glyph, QString label, int width, std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), glyph_(std::move(glyph)), label_(std::move(label)), onTap_(std::move(onTap))
    {
        // Gives assistive tools the same action as a left click; the press callback reads onTap_
        // when it runs.
        makeAccessibleControl(this, {.name = label_, .press = [this] {
                                  if (onTap_) onTap_();
                              }});
        setToolTip(label_);
        setCursor(Qt::PointingHandCursor);
        const QFontMetrics fm(AppTextStyles::bodySmall().font());
        // Box, 8 pixel gap and one label line: with a box of 56 and a line of 16 the tile is 80
        // high. The width comes from the grid, so a long label is elided and does not widen the
        // tile.
        setFixedSize(width, LauncherLook::kTileBox + 8 + fm.height());
    }
    const QString& label() const { return label_; }
    void setLabel(const QString& label)
    {
        if (label == label_) return;
        label_ = label;
        // The glyph is derived from the label, so both change together.
        glyph_ = launcherGlyph(label);
        setAccessibleName(label_);
        setToolTip(label_);
        update();
    }
    // Keeps a subscription for as long as the tile lives.
    void keep(ProviderSubscription subscription) { subscriptions_.push_back(std::move(subscription)); }
    // A picture in the box in place of the glyph (a mini app's icon).
    void setImage(QWidget* image)
    {
        image_ = image;
        image_->setParent(this);
        // Lets clicks on the picture fall through to the tile, which runs onTap_.
        image_->setAttribute(Qt::WA_TransparentForMouseEvents);
        const QSize size = image_->sizeHint();
        // Centred in the box, which itself is centred in the tile: a 32 pixel picture in a tile 72
        // wide with a 56 box sits at 20, 12.
        image_->setGeometry((width() - size.width()) / 2, (LauncherLook::kTileBox - size.height()) / 2, size.width(), size.height());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box((width() - LauncherLook::kTileBox) / 2.0, 0, LauncherLook::kTileBox, LauncherLook::kTileBox);
        painter.setPen(Qt::NoPen);
        // Where the theme gives fields the colour of the card's surface the box would not be seen,
        // so the muted colour takes its place.
        painter.setBrush(p.fieldFill() == p.surface() ? p.surfaceMuted() : p.fieldFill());
        painter.drawRoundedRect(box, 12, 12);
        if (hasFocus()) {
            // Where Tab left the keyboard.
            painter.setPen(QPen(p.accent(), 2));
            painter.setBrush(Qt::NoBrush);
            // Moved in by 1 so the 2 pixel pen stays inside the box, with the corner radius cut
            // from 12 to 11 to match.
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 11, 11);
            painter.setPen(Qt::NoPen);
        }
        if (!image_) {
        QFont glyphFont = AppTextStyles::bodyLarge().font();
        glyphFont.setPixelSize(24);
        painter.setFont(glyphFont);
        painter.setPen(p.textPrimary());
        painter.drawText(box, Qt::AlignCenter, glyph_);
        }
        const QFont labelFont = AppTextStyles::bodySmall().font();
        painter.setFont(labelFont);
        painter.setPen(p.textSecondary());
        const QFontMetrics fm(labelFont);
        const QRect labelRect(0, LauncherLook::kTileBox + 8, width(), fm.height());
        painter.drawText(labelRect, Qt::AlignHCenter | Qt::AlignTop, fm.elidedText(label_, Qt::ElideRight, width()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    QString glyph_;
    QString label_;
    std::function<void()> onTap_;
    QWidget* image_ = nullptr;
    std::vector<ProviderSubscription> subscriptions_;
};

QString launcherAppLabel(const LauncherAppEntry& app, const ZandelIdentity& identity = {})
{
    const QString host = QUrl(app.url.trimmed()).host();
    const QString name = resolveZandelName(app.name, host, identity);
    // A name that is only the host, in whatever letter case, counts as no name, and the generic
    // label is used in its place.
    if (name.isEmpty() || name.compare(host, Qt::CaseInsensitive) == 0) return appL10n().chatAppButtonUnnamed();
    return name;
}

// Watches what the tiles come from while the card is open (the peer's profile, the group's agent
// settings, the own agent's mini apps, the signed-in user) and hands on the tiles they now give.
class LauncherFactsWatch {
public:
    LauncherFactsWatch(std::optional<LauncherFacts> facts, std::function<void(QList<LauncherTile>)> onTiles)
        : facts_(std::move(facts)), onTiles_(std::move(onTiles))
    {
        // Without facts or a scope there is nothing to listen to, and the watch stays idle with
        // the first tiles left in place.
        if (!facts_ || !facts_->scope) return;
        ProviderContainer& scope = *facts_->scope;
        // The listeners keep this pointer, so the watch has to stay where it was built; the
        // popover holds it as a local of the waiting coroutine.
        const auto changed = [this](const auto&) { refresh(); };
        subs_.push_back(scope.listen(authUserIdProvider, changed, false));
        // A group's tiles depend on its agent settings, a direct chat's on the peer's profile, so
        // just the one that applies is watched.
        if (facts_->isGroup && !facts_->chatId.isEmpty())
            subs_.push_back(scope.listen(agentGroupSettingsProvider(facts_->chatId), changed, false));
        if (!facts_->isGroup && !facts_->peerId.isEmpty())
            subs_.push_back(scope.listen(userProfileProvider(facts_->peerId), changed, false));
        watchApps();
    }

private:
    void refresh()
    {
        // Comes first because the change may be a profile that brings a new agent id, and the
        // subscription has to move to that agent's apps.
        watchApps();
        onTiles_(conversationLauncherTiles(readLauncherTileFacts(*facts_)));
    }
    // The app list belongs to the peer's agent id, which the profile may only now bring.
    void watchApps()
    {
        if (facts_->isGroup) return;
        const std::optional<UserProfile> peer = knownUserProfile(*facts_->scope, facts_->peerId);
        const QString agentId = peer ? peer->agentId : QString();
        // Keeps the running subscription while the agent is the same; without this each refresh
        // would subscribe anew.
        if (agentId == appsOf_) return;
        appsOf_ = agentId;
        apps_ = agentId.isEmpty() ? ProviderSubscription()
                                  : facts_->scope->listen(agentZandelProvider(agentId), [this](const auto&) { refresh(); }, false);
    }

    std::optional<LauncherFacts> facts_;
    std::function<void(QList<LauncherTile>)> onTiles_;
    std::vector<ProviderSubscription> subs_;
    QString appsOf_;
    ProviderSubscription apps_;
};

} // namespace

QString conversationLauncherLabel(ConversationLauncherAction action, bool isGroup)
{
    Q_UNUSED(isGroup);
    const AppLocalizations& l = appL10n();
    using A = ConversationLauncherAction;
    switch (action) {
    case A::profile: return l.convToolsDetailsTile();
    case A::files: return l.convToolsFilesTile();
    case A::search: return l.conversationSearchTitle();
    case A::manage: return l.profileAgentManage();
    case A::groupAnnouncement: return l.chatGroupAnnouncementTitle();
    case A::groupAgents: return l.convToolsAgentsTile();
    case A::ostmereConsole: return QStringLiteral("Ostmere");
    case A::chatWallpaper: return l.chatWallpaperTitle();
    }
    return {};
}

ConversationLauncherGrid::ConversationLauncherGrid(QList<LauncherTile> tiles, int width,
                                                   std::function<void(ConversationLauncherAction)> onAction,
                                                   std::function<void(LauncherAppEntry)> onApp, QWidget* parent,
                                                   ProviderContainer* scope)
    : QWidget(parent), tiles_(std::move(tiles)), shape_(launcherGridShape(static_cast<int>(tiles_.size())))
{
    setObjectName(QStringLiteral("conversation-launcher-grid"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    const TileGridMetrics metrics = solveTileGrid(std::max(1, shape_.columns), shape_.spread, width, LauncherLook::kSideInset);
    // Rounded down, so the whole-pixel tiles of a row do not add up to more than the solved width.
    const int tileWidth = static_cast<int>(std::floor(metrics.tileWidth));
    const int inset = static_cast<int>(std::round(metrics.horizontalInset));
    int x = inset;
    int y = 0;
    int column = 0;
    int rowHeight = 0;
    const bool isGroup = [&] {
        for (const LauncherTile& t : tiles_)
            if (t.action == ConversationLauncherAction::groupAnnouncement) return true;
        return false;
    }();
    for (const LauncherTile& tile : tiles_) {
        QWidget* tileWidget = nullptr;
        if (tile.action) {
            const ConversationLauncherAction action = *tile.action;
            const QString label = conversationLauncherLabel(action, isGroup);
            tileWidget = new LauncherTileBody(launcherGlyph(label), label, tileWidth,
                                              [onAction, action] { if (onAction) onAction(action); });
        } else if (tile.app) {
            const LauncherAppEntry app = *tile.app;
            const QString label = launcherAppLabel(app);
            auto* body = new LauncherTileBody(launcherGlyph(label), label, tileWidth, [onApp, app] { if (onApp) onApp(app); });
            // With no scope there is no source for live names or icons, and the tile keeps its
            // listed name and the letter glyph.
            if (scope) {
                // The page's declared name replaces the listed one whenever it arrives.
                if (const QString origin = zandelOriginUrl(app.url); !origin.isEmpty())
                    body->keep(scope->listen(zandelIdentityProvider(origin), [body, app](const ZandelIdentity& identity) {
                        // body can be a plain pointer because the tile itself keeps the
                        // subscription that makes this call.
                        body->setLabel(launcherAppLabel(app, identity));
                    }, true));
                body->setImage(new ZandelFavicon(*scope, {.pageUrl = app.url, .iconUrl = app.iconUrl, .imageSize = 32, .fallbackSize = 24}));
            }
            tileWidget = body;
        }
        // A tile with neither an action nor an app takes no cell, so the next one moves up into
        // its place.
        if (!tileWidget) continue;
        // The lift wraps the tile and is what gets placed; tileWidgets_ keeps the tile itself,
        // which is the one that takes the keyboard focus.
        auto* lift = new TileHoverLift(tileWidget, body);
        lift->setGeometry(x, y, tileWidget->width(), tileWidget->height());
        tileWidgets_.append(tileWidget);
        rowHeight = std::max(rowHeight, tileWidget->height());
        if (++column == shape_.columns) {
            column = 0;
            x = inset;
            y += rowHeight + LauncherLook::kRunGap;
        } else {
            x += tileWidth + LauncherLook::kTileGap;
        }
    }
    // A full last row has already moved y past itself, so its trailing gap is taken off; a partial
    // one still needs its own height. With 4 columns, tiles 80 high and a gap of 12, eight tiles
    // end at y 184 and give 172, and six end at y 92 and give 92 + 80 = 172.
    const int contentHeight = column == 0 ? std::max(0, y - LauncherLook::kRunGap) : y + rowHeight;
    // The tiles are placed by hand and not by a layout, so the body has to be given its size.
    body->setFixedSize(width, contentHeight);
    if (shape_.scrolls) {
        const AppTextStyle& style = AppTextStyles::bodySmall();
        // The cap follows the label style and the text scale, since larger labels make taller
        // tiles.
        const int maxHeight = static_cast<int>(launcherGridMaxHeight(style.pixelSize, style.lineHeight, AppTextScale::current()));
        scroll_ = new QScrollArea(this);
        scroll_->setObjectName(QStringLiteral("conversation-launcher-scroll"));
        // The tiles are the Tab stops; the area follows the focus.
        scroll_->setFocusPolicy(Qt::NoFocus);
        scroll_->setFrameShape(QFrame::NoFrame);
        scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll_->setWidget(body);
        scroll_->setFixedSize(width, std::min(maxHeight, contentHeight));
        scroll_->setStyleSheet(QStringLiteral("background: transparent;"));
        outer->addWidget(scroll_);
    } else {
        body->setParent(this);
        outer->addWidget(body);
    }
}

ConversationLauncherCard::ConversationLauncherCard(QList<LauncherTile> tiles, int maxWidth,
                                                   std::function<void(ConversationLauncherAction)> onAction,
                                                   std::function<void(LauncherAppEntry)> onApp, QWidget* parent,
                                                   ProviderContainer* scope)
    : QWidget(parent), maxWidth_(maxWidth), onAction_(std::move(onAction)), onApp_(std::move(onApp)), scope_(scope)
{
    setObjectName(QStringLiteral("conversation-launcher-card"));
    auto* layout = new QVBoxLayout(this);
    // These two margins of 16 are the 32 that setTiles() adds to the grid's height; change them
    // together.
    layout->setContentsMargins(0, 16, 0, 16);
    setTiles(std::move(tiles));
}

void ConversationLauncherCard::setTiles(QList<LauncherTile> tiles)
{
    // The keyboard stays at its place in the grid (the tile there now) rather than fall out of the card.
    const qsizetype focused = grid_ ? grid_->tileWidgets().indexOf(QApplication::focusWidget()) : -1;
    auto* next = new ConversationLauncherGrid(std::move(tiles), maxWidth_, onAction_, onApp_, this, scope_);
    // replaceWidget() hands back the old layout item, which the caller has to delete; the old grid
    // itself is deleted after it.
    if (grid_) delete layout()->replaceWidget(grid_, next);
    else layout()->addWidget(next);
    // Deleted at once and not later, so setTiles() must not be called from a handler of one of the
    // old tiles.
    delete grid_;
    grid_ = next;
    grid_->show();
    setFixedSize(maxWidth_, grid_->sizeHint().height() + 32);
    // The place is capped at the new last tile: with focus on index 5 and only four tiles left,
    // index 3 gets it. No focus in the old grid gives -1 and leaves the focus alone.
    if (focused >= 0 && !grid_->tileWidgets().isEmpty())
        grid_->tileWidgets().at(std::min(focused, grid_->tileWidgets().size() - 1))->setFocus(Qt::OtherFocusReason);
}

void ConversationLauncherCard::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half of the 0.5 pen lies on each side of the path, so the inset of 0.25 keeps the outline
    // within the card.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 16, 16);
    painter.fillPath(path, p.surface());
    painter.setPen(QPen(p.divider(), 0.5));
    painter.drawPath(path);
}

// The card's empty area swallows the press, so it does not reach the barrier.
void ConversationLauncherCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

LauncherTileFacts readLauncherTileFacts(const LauncherFacts& facts)
{
    LauncherTileFacts out;
    out.isGroup = facts.isGroup;
    out.isSelf = facts.isSelf;
    // The scope must not be null here; LauncherFactsWatch checks it before it calls.
    ProviderContainer& scope = *facts.scope;
    const ConversationToolPorts ports = scope.read(conversationToolPortsProvider);
    if (facts.isGroup) {
        if (!facts.chatId.isEmpty()) {
            const AsyncValue<std::vector<OwnerAgentSettings>> settings = scope.read(agentGroupSettingsProvider(facts.chatId));
            // Offered only if there is a page to open and the settings are loaded with at least
            // one agent; while they load the tile is missing and the watch adds it later.
            out.groupAgents = ports.openAgentGovernance && settings.valueOrNull() && !settings.valueOrNull()->empty();
        }
        return out;
    }
    const std::optional<UserProfile> peer = knownUserProfile(scope, facts.peerId);
    // Until the profile is known no tile that depends on the peer is offered.
    if (!peer) return out;
    const bool mine = peer->isMyAgent(scope.read(authUserIdProvider));
    out.ownAgent = mine && static_cast<bool>(ports.openAgentManage);
    // Depends only on the peer's id and not on whose agent it is, unlike the manage tile and the
    // apps.
    out.console = !peer->thirdPartyAgentId.isEmpty();
    if (mine && !peer->agentId.isEmpty())
        if (const auto zandels = scope.read(agentZandelProvider(peer->agentId)); const QList<Zandel>* apps = zandels.valueOrNull())
            for (const Zandel& app : *apps) out.apps.append({app.name, app.iconUrl, app.url});
    return out;
}

ConversationLauncherCard* openConversationLauncherCard(const QWidget* window)
{
    for (ModalRoute* route : ModalRoute::routesOf(window))
        if (auto* card = qobject_cast<ConversationLauncherCard*>(route->content())) return card;
    return nullptr;
}

Task<std::optional<ConversationLauncherAction>> showConversationLauncherPopover(LauncherPopoverRequest request)
{
    QPointer<QWidget> view = request.view;
    if (!view || !view->window()) co_return std::nullopt;
    QWidget* overlay = view->window();
    const QSize limits = launcherCardLimits(overlay->size());
    // Declared ahead of the card because its callbacks refer to it; they test for null until
    // open() has filled it in. The references hold because both locals live in this coroutine
    // while it waits.
    ModalRoute* route = nullptr;
    std::optional<LauncherAppEntry> chosenApp;
    auto* card = new ConversationLauncherCard(
        request.tiles, limits.width(),
        [&route](ConversationLauncherAction action) {
            if (route) route->close(static_cast<int>(action));
        },
        [&route, &chosenApp](LauncherAppEntry app) {
            // Noted before closing, because the waiting code checks it as soon as the route ends;
            // the route itself closes with no value.
            chosenApp = app;
            if (route) route->close();
        },
        nullptr, request.scope);
    // Has to come before the placing below, which uses the card's final size.
    if (card->height() > limits.height()) card->setFixedHeight(limits.height());
    route = ModalRoute::open(view, card, {.barrier = QColor(0, 0, 0, 0), .barrierDismissible = true, .grabFocus = true});
    // The anchor arrives in screen coordinates and the card is placed in those of the window.
    const QPoint anchor = request.anchor ? overlay->mapFromGlobal(*request.anchor) : defaultLauncherAnchor(overlay->size());
    card->setGeometry(placeLauncherCard(overlay->size(), card->size(), anchor));
    LauncherFactsWatch watch(request.facts, [card = QPointer<ConversationLauncherCard>(card), overlay, anchor, limits](QList<LauncherTile> tiles) {
        // Equal tiles are not rebuilt, which would throw away the scroll position; the card may
        // also be gone already.
        if (!card || tiles == card->grid()->tiles()) return;
        card->setTiles(std::move(tiles));
        // setTiles() sets a fixed height of its own, so the cap and the placing are repeated, from
        // the anchor the card was opened with.
        if (card->height() > limits.height()) card->setFixedHeight(limits.height());
        card->setGeometry(placeLauncherCard(overlay->size(), card->size(), anchor));
    });
    auto* shadow = new KitShadowLayer(card, kitFloatingShadows(), 16);
    shadow->setStrength(0);
    auto* fade = new QGraphicsOpacityEffect(card);
    fade->setOpacity(0);
    card->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", card);
    animation->setDuration(LauncherLook::kFadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(animation, &QVariantAnimation::valueChanged, shadow, [shadow](const QVariant& v) { shadow->setStrength(v.toDouble()); });
    QObject::connect(animation, &QPropertyAnimation::finished, card, [card, shadow] {
        // Drops the effect, which Qt deletes with this call, so later repaints no longer go
        // through it.
        card->setGraphicsEffect(nullptr);
        shadow->setStrength(1);
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);

    const QVariant result = co_await route->result();
    // The app is opened from here, after the card has closed, and the caller gets no action to
    // carry out.
    if (chosenApp && view) {
        MarkdownLinkOptions options;
        if (!chosenApp->name.isEmpty()) options.title = chosenApp->name;
        options.iconUrl = chosenApp->iconUrl;
        options.ownerAgentId = request.peerId;
        auto open = openMarkdownLink(view, chosenApp->url, options);
        co_await std::move(open);
        co_return std::nullopt;
    }
    // A dismissed card closes without a value; action 0 would still be a valid result, which is
    // why the QVariant and not its number is tested.
    if (!result.isValid()) co_return std::nullopt;
    co_return static_cast<ConversationLauncherAction>(result.toInt());
}

Task<void> openConversationLauncher(ProviderContainer& scope, ConversationLauncherRequest request)
{
    QPointer<QWidget> view = request.view;
    const LauncherFacts facts{.scope = &scope, .chatId = request.chatId, .isGroup = request.isGroup, .isSelf = request.isSelf,
                              .peerId = request.peerId};
    LauncherPopoverRequest popover{.view = view, .anchor = request.anchor, .tiles = conversationLauncherTiles(readLauncherTileFacts(facts)),
                                   .peerId = request.peerId, .scope = &scope, .facts = facts};
    auto shown = showConversationLauncherPopover(std::move(popover));
    const std::optional<ConversationLauncherAction> action = co_await std::move(shown);
    // Runs after a choice and a dismissal alike, and before the picked page opens; for a mini app
    // the link has been opened by then.
    if (request.closed) request.closed();
    if (!action || !view) co_return;
    debugPrint(QStringLiteral("[chat_launcher] action %1").arg(static_cast<int>(*action)));
    using A = ConversationLauncherAction;
    const ConversationToolPorts ports = scope.read(conversationToolPortsProvider);
    switch (*action) {
    case A::profile: {
        auto open = scope.read(conversationDetailOpenerProvider)({view, request.chatId, request.isGroup, request.peerId, request.name});
        co_await std::move(open);
        break;
    }
    case A::files: {
        auto open = openConversationFilesSheet(scope, view, request.chatId, request.locate);
        co_await std::move(open);
        break;
    }
    case A::chatWallpaper: {
        auto open = openChatWallpaperSheet(scope, view, request.chatId);
        co_await std::move(open);
        break;
    }
    case A::search: break; // the popover never shows the search tile
    case A::manage: {
        const std::optional<UserProfile> peer = knownUserProfile(scope, request.peerId);
        // The tile may have been offered on facts that no longer hold, so peer and port are both
        // checked again.
        if (!peer || !ports.openAgentManage) break;
        auto open = ports.openAgentManage(view, *peer);
        co_await std::move(open);
        break;
    }
    case A::groupAnnouncement: {
        const AsyncValue<ConversationDetails> details = scope.read(conversationDetailsProvider(request.chatId));
        const int64_t revision = details.valueOrNull() ? details.valueOrNull()->announcementRevision : 0;
        // Dismissed before the port check, so it is recorded even if no page can be opened.
        scope.read(groupAnnouncementPrefsProvider.notifier)->dismiss(request.chatId, revision);
        if (!ports.openAnnouncements) break;
        auto open = ports.openAnnouncements(view, request.chatId);
        co_await std::move(open);
        break;
    }
    case A::groupAgents: {
        if (!ports.openAgentGovernance) break;
        auto open = ports.openAgentGovernance(view, request.chatId);
        co_await std::move(open);
        break;
    }
    case A::ostmereConsole: {
        const std::optional<UserProfile> peer = knownUserProfile(scope, request.peerId);
        if (!peer || peer->thirdPartyAgentId.isEmpty()) break;
        auto read = freshConsoleAccessToken(scope);
        const std::optional<QString> token = co_await std::move(read);
        // Getting the token is another wait, so the view is checked once more before it is used
        // for the notice or the console.
        if (!view) break;
        if (!token) {
            showAppSnack(view, appL10n().agentConsoleNeedLogin(), AppSnackType::error);
            break;
        }
        if (!ports.openAgentConsole) break;
        auto open = ports.openAgentConsole(view, peer->thirdPartyAgentId, *token);
        co_await std::move(open);
        break;
    }
    }
}
