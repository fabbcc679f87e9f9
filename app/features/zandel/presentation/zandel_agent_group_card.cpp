/*
 * Draws one agent's card: a header above a grid of tiles, both built from the options the card
 * gets at construction. The header is built again whenever the owner's profile changes, while the
 * tiles stay as they were made, so a new set of apps, columns or running hosts needs a new card.
 * Hovering is tracked for the whole card and passed on to the header. Clicks on the header come in
 * through an event filter, those on tiles and their menus through callbacks copied into them.
 */
#include "app/features/zandel/presentation/zandel_agent_group_card.h"

#include "app/core/providers/user_cache.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/desktop_headers.h"
#include "app/core/widgets/desktop/reorderable_card_grid.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/core/widgets/shared/kit_glyphs.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/widgets/shared/zandel_tile.h"
#include "app/l10n/app_localizations.h"

#include <QEnterEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

constexpr int kAvatar = 32;
constexpr int kPadLeft = 20;
// The two side paddings add up to kCardExtra whatever kPadLeft is, so moving the tiles sideways
// leaves the sum unchanged.
constexpr int kPadRight = ZandelTabLook::kCardExtra - kPadLeft;
constexpr int kPadTop = 16;
constexpr int kPadBottom = 20;
constexpr int kHeaderGap = 16;

// The mark of the apps without known owner: a sparkle in a 32-wide circle.
class UnownedMark : public QWidget {
public:
    explicit UnownedMark(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(kAvatar, kAvatar); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(KitRoles::mutedFill(p));
        painter.drawEllipse(QRectF(rect()));
        // An inset of 8 on each side leaves 32 - 16 = 16 for the sparkle.
        paintZandelSparkle(painter, QRectF(rect()).adjusted(8, 8, -8, -8), p.textTertiary());
    }
};

} // namespace

ZandelChatGlyph::ZandelChatGlyph(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSize, kSize);
    setAccessibleName(appL10n().localAgentsOpenChat());
}

void ZandelChatGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintKitGlyph(painter, KitGlyph::chatBubble, QRectF(2, 2, kSize - 4, kSize - 4), AppPaletteContext::palette(this).textTertiary());
}

void ZandelChatGlyph::enterEvent(QEnterEvent*)
{
    // The timer may fire after the glyph is gone or the pointer has moved on, so the callback
    // holds a guarded pointer and checks both before it shows the text.
    QPointer<ZandelChatGlyph> self(this);
    tip_ = Clock::current().schedule(kTooltipDelayMs, [self] {
        if (self && self->underMouse())
            QToolTip::showText(self->mapToGlobal(QPoint(0, self->height() + 4)), self->accessibleName(), self);
    });
}

void ZandelChatGlyph::leaveEvent(QEvent*)
{
    // Stops a tooltip still waiting for its delay; the next line hides one already on screen.
    tip_.cancel();
    QToolTip::hideText();
}

ZandelAgentGroupCard::ZandelAgentGroupCard(ProviderContainer& scope, ZandelAgentGroupCardOptions options, QWidget* parent)
    : QWidget(parent), scope_(scope), options_(std::move(options))
{
    setObjectName(options_.group.ownerAgentId.isEmpty() ? QStringLiteral("zandel-unowned")
                                                        : QStringLiteral("zandel-card-") + options_.group.ownerAgentId);
    setFixedWidth(widthFor(options_.columns));
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(kPadLeft, kPadTop, kPadRight, kPadBottom);
    column_->setSpacing(kHeaderGap);
    buildHeader();
    column_->addWidget(buildTiles());
    // Subscribed after the first header exists. A card without owner has no profile to follow and
    // keeps its first header.
    if (!options_.group.ownerAgentId.isEmpty())
        displaySub_ = scope_.listen(profileDisplayProvider(options_.group.ownerAgentId), [this](const ProfileDisplay&) { buildHeader(); });
}

bool ZandelAgentGroupCard::opensChat() const
{
    // Both parts matter: without an owner there is no one to chat with, and calling an empty
    // std::function would throw. The glyph, the hand cursor and the event filter all depend on
    // this answer.
    return !options_.group.ownerAgentId.isEmpty() && static_cast<bool>(options_.onOpenChat);
}

// Runs in the constructor and again on each profile change. It makes a complete new header and
// puts it in the old one's place, so pointers taken from header() or chatGlyph() must not be kept
// across a profile change.
void ZandelAgentGroupCard::buildHeader()
{
    const AppLocalizations& l = appL10n();
    const QString owner = options_.group.ownerAgentId;
    QWidget* leading = nullptr;
    QString subtitle;
    if (owner.isEmpty()) {
        name_ = l.zandelUnknownOwner();
        leading = new UnownedMark;
    } else {
        const ProfileDisplay display = scope_.read(profileDisplayProvider(owner));
        // An empty name falls back to the unknown-owner text in the title only; the avatar below
        // still gets the name as it came, with the owner id as its tone key.
        name_ = display.name.isEmpty() ? l.zandelUnknownOwner() : display.name;
        leading = new UnifiedAvatar(scope_, {.name = display.name, .agent = true, .size = kAvatar, .avatarUrl = display.avatarUrl,
                                             .toneKey = owner});
        subtitle = l.zandelShelfBuiltForYou();
    }
    glyph_ = opensChat() ? new ZandelChatGlyph : nullptr;
    auto* header = new DesktopAgentCardHeader(leading, name_, subtitle, glyph_, this);
    header->setObjectName(QStringLiteral("zandel-card-header"));
    if (opensChat()) {
        header->setCursor(Qt::PointingHandCursor);
        // Presses and releases on its labels reach the header as they bubble up.
        header->installEventFilter(this);
    }
    // If the pointer is already over the card, no new enter event will come, so the fresh header
    // takes over the current hover state.
    header->setHovered(hovered_);
    if (header_) {
        // The old header's layout item comes back to us to delete.
        delete column_->replaceWidget(header_, header);
        // The old header lives on until the event loop deletes it. Its event filter is still
        // installed, but eventFilter() compares with header_, which by then is the new one.
        header_->deleteLater();
    } else {
        column_->insertWidget(0, header);
    }
    header_ = header;
}

QWidget* ZandelAgentGroupCard::buildTiles()
{
    using namespace ZandelTabLook;
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kTileGap);
    grid->setVerticalSpacing(kTileRunGap);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // At least one column, since the cell is found by dividing by this number.
    const int columns = std::max(options_.columns, 1);
    int index = 0;
    for (const ZandelEntry& entry : options_.group.entries) {
        ZandelTileOptions tileOptions{.app = {entry.host, entry.name, entry.iconUrl, entry.lastUrl},
                                      .width = kTileWidth,
                                      .highlighted = options_.warmHosts.contains(entry.host),
                                      .pinned = false};
        // The tile's callback holds its own copies of the handler and the entry, not references
        // into options_. Without a handler onTap stays unset.
        if (options_.onOpen) tileOptions.onTap = [open = options_.onOpen, entry] { open(entry); };
        auto* tile = new ZandelTile(scope_, std::move(tileOptions));
        tile->setObjectName(QStringLiteral("zandel-tile-") + entry.host);
        tile->setFixedWidth(kTileWidth);
        auto remove = options_.onRemove;
        // The menu region wraps the tile and is what goes into the grid. Its "remove" item is
        // there even when no onRemove was given; choosing it then does nothing.
        auto* region = new DesktopMenuRegion(tile, [remove, entry]() -> QList<ContextMenuItem> {
            return {{.label = appL10n().zandelRemove(), .icon = kitIcon(KitIcon::close), .onTap = [remove, entry] {
                         if (remove) remove(entry);
                     }}};
        }, box);
        // Fills row by row: with 4 columns, index 5 lands in row 1, column 1.
        grid->addWidget(region, index / columns, index % columns);
        tiles_.append(tile);
        ++index;
    }
    return box;
}

void ZandelAgentGroupCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    desktopCardDecoration(this, std::nullopt, hovered_).paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1));
}

void ZandelAgentGroupCard::enterEvent(QEnterEvent*)
{
    // Qt sends the card no leave event while the pointer moves onto its children, so the card
    // stays hovered over its tiles and header too.
    hovered_ = true;
    if (header_) header_->setHovered(true);
    update();
}

void ZandelAgentGroupCard::leaveEvent(QEvent*)
{
    hovered_ = false;
    if (header_) header_->setHovered(false);
    update();
}

bool ZandelAgentGroupCard::eventFilter(QObject* watched, QEvent* event)
{
    // Only watches: the base call at the end lets the event go on to the header. Asking
    // opensChat() again here guards the call of onOpenChat.
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease && opensChat()) {
        // The release that ends a drag of the card opens nothing.
        const auto* slot = qobject_cast<ReorderSwapSlot*>(parentWidget());
        // The slot is the card's direct parent inside the reorderable grid. With any other parent
        // the cast gives null and a left release counts as a click.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !(slot && slot->dragging()))
            options_.onOpenChat(options_.group.ownerAgentId);
    }
    return QWidget::eventFilter(watched, event);
}
