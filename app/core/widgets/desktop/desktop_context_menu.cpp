/*
 * Builds and runs a pop-up menu inside the window as a modal route: a card of rows, a shadow
 * beside it and a helper that closes it. showDesktopContextMenu() cleans the items, places the
 * card and waits for the route's result, which is the index of the chosen item in the cleaned
 * list; the item's action runs only after that. Rows report their index through a shared callback,
 * and the card moves the focus between them. Sizes are computed in more than one place, so the
 * height sum, the row's size hint, its painting and its child layout have to agree.
 */
#include "app/core/widgets/desktop/desktop_context_menu.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/shell/pointer_position.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/kit_look.h"
#include "platform/motion/reduced_motion.h"
#include "platform/widgets/modal_route.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

ContextMenuMetrics contextMenuMetrics(ContextMenuDensity density)
{
    // Without a default label, a density added to the enum can be reported by the compiler; until
    // it has a case it gets the compact numbers below.
    switch (density) {
    case ContextMenuDensity::touch: return {44, 20, 12, 16};
    case ContextMenuDensity::compact: break;
    }
    return {32, 16, 8, 12};
}

// Drops dividers that lead, trail or follow another divider. Divider, Copy, divider, divider,
// Delete, divider becomes Copy, divider, Delete, and a list of dividers alone becomes empty, which
// the caller takes as nothing to show.
QList<ContextMenuItem> normalizeContextMenuItems(QList<ContextMenuItem> items)
{
    QList<ContextMenuItem> kept;
    for (ContextMenuItem& item : items) {
        if (item.isDivider && (kept.isEmpty() || kept.last().isDivider)) continue;
        kept.append(std::move(item));
    }
    while (!kept.isEmpty() && kept.last().isDivider) kept.removeLast();
    return kept;
}

// Expects a list already normalised, as a dropped divider would still be counted. Three rows and a
// divider give twice the padding, three row heights and one divider height, matching the card's
// column, which has no spacing.
int contextMenuHeight(const QList<ContextMenuItem>& cleaned, ContextMenuDensity density)
{
    int height = 2 * ContextMenuLook::kPadding;
    for (const ContextMenuItem& item : cleaned) {
        height += item.isDivider ? ContextMenuLook::kDividerHeight : contextMenuMetrics(density).rowHeight;
    }
    return height;
}

QPointF desktopMenuAnchor(const QWidget* context)
{
    // The last known pointer position wins. Otherwise the menu hangs from the widget's lower left
    // corner, provided the widget is visible and has a size; failing that the anchor is the screen
    // origin.
    if (const std::optional<QPointF> last = PointerPosition::last()) return *last;
    if (context && context->isVisible() && !context->size().isEmpty()) {
        return QPointF(context->mapToGlobal(QPoint(0, context->height())));
    }
    return {};
}

namespace {

// Draws the check mark the rows and sheets share.
void drawMenuCheck(QPainter& painter, const QRectF& box, const QColor& color)
{
    QPainterPath path;
    // The three points are fractions of the box, so the mark scales with the icon. A box 16 wide
    // gets a pen of 16 / 9, about 1.8; below 13.5 the floor of 1.5 keeps the stroke visible.
    path.moveTo(box.left() + box.width() * 0.18, box.top() + box.height() * 0.52);
    path.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.75);
    path.lineTo(box.left() + box.width() * 0.84, box.top() + box.height() * 0.28);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, std::max(1.5, box.width() / 9), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
    painter.restore();
}

// Where the card sits inside the overlay for a point in its coordinates.
QRect placeContextMenu(QPoint point, QSize menu, QSize overlay, bool alignLeft)
{
    // For a menu of 200 by 300 in an overlay of 800 by 600 and a point at (700, 500), x lies in
    // the right half and becomes 500; 500 + 300 exceeds 600, so y becomes 200. With alignLeft x
    // stays 700 until the clamp below brings it to 600.
    int x = point.x();
    if (!alignLeft && point.x() >= overlay.width() / 2) x = point.x() - menu.width();
    int y = point.y();
    // Like a pop-up at a zero-size anchor: flip above when there is no room below.
    if (y + menu.height() > overlay.height()) y = std::max(0, point.y() - menu.height());
    // The inner max keeps the upper bound from going negative when the menu is larger than the
    // overlay, as std::clamp needs ordered bounds. Such a menu starts at 0 and runs over the far
    // edge.
    x = std::clamp(x, 0, std::max(0, overlay.width() - menu.width()));
    y = std::clamp(y, 0, std::max(0, overlay.height() - menu.height()));
    return QRect(QPoint(x, y), menu);
}

// Closes a menu route on a press outside its card and when its window changes size.
class ContextMenuDismisser : public QObject {
public:
    ContextMenuDismisser(ModalRoute* route) : QObject(route), route_(route)
    {
        // Two objects are watched: the route for presses and its parent widget for size changes.
        // The route owns this helper, so neither needs a separate clean-up.
        route->installEventFilter(this);
        route->parentWidget()->installEventFilter(this);
        // The window keeps sending events while the route is torn down; stop before that.
        const auto stop = [this] {
            // Both signals below lead here, and the flag makes the second one do nothing.
            if (done_) return;
            done_ = true;
            if (QWidget* window = route_->parentWidget()) window->removeEventFilter(this);
        };
        connect(route, &ModalRoute::closed, this, stop);
        connect(route, &ModalRoute::tearingDown, this, stop);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (done_ || route_->isClosed()) return false;
        if (watched == route_ && event->type() == QEvent::MouseButtonPress) {
            auto* press = static_cast<QMouseEvent*>(event);
            QWidget* card = route_->content();
            // A press on a row or on the padding can travel up to the route when the card leaves
            // it unhandled. The geometry test keeps such a press from closing the menu.
            if (!card || !card->geometry().contains(press->position().toPoint())) {
                route_->requestDismiss();
                return true;
            }
        }
        // The card was placed for the old window size. The event is not consumed, so the window
        // still lays itself out.
        if (watched == route_->parentWidget() && event->type() == QEvent::Resize) route_->requestDismiss();
        return false;
    }

private:
    ModalRoute* route_;
    bool done_ = false;
};

// The card's shadow as for elevation 8: a soft dark fringe, deeper below the card than above,
// drawn as stacked rounded outlines whose alphas add up towards the card's edge.
class ContextMenuShadowLayer : public QWidget {
public:
    ContextMenuShadowLayer(DesktopContextMenu* card, QWidget* parent) : QWidget(parent), card_(card)
    {
        setObjectName("contextMenuShadow");
        // The fringe reaches beyond the card, and a press on it has to go through to what lies
        // below so that it counts as outside.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The layer is a sibling of the card, not its child, so the card may be destroyed first.
        if (!card_) return;
        const double strength = card_->openProgress();
        if (strength <= 0) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const int blur = ContextMenuLook::kShadowBlur;
        // The layer is larger than the card by the blur on each side, which puts the card's corner
        // at (blur, blur) in these coordinates. The shift downwards makes the shadow deeper below.
        const QRectF core = QRectF(blur, blur, card_->width(), card_->height()).translated(0, ContextMenuLook::kShadowOffsetY);
        // About 22 % black where all layers overlap.
        const int layerAlpha = std::max(1, static_cast<int>(std::lround(56.0 * strength / blur)));
        painter.setBrush(QColor(0, 0, 0, layerAlpha));
        // Outline i reaches i pixels beyond the core, so a point 3 pixels out is covered by those
        // from 3 up to blur and one at the very rim by a single layer. The radius grows with i to
        // keep the corners concentric.
        for (int i = blur; i >= 1; --i) {
            const double r = ContextMenuLook::kRadius + i;
            painter.drawRoundedRect(core.adjusted(-i, -i, i, i), r, r);
        }
    }

private:
    QPointer<DesktopContextMenu> card_;
};

} // namespace

Task<void> showDesktopContextMenu(QWidget* context, QPointF globalPosition, QList<ContextMenuItem> items,
                                  DesktopContextMenuOptions options)
{
    QList<ContextMenuItem> cleaned = normalizeContextMenuItems(std::move(items));
    if (cleaned.isEmpty() || !context || !context->window()) co_return;
    // The menu may stay open for long, and the widget that asked for it can be destroyed
    // meanwhile.
    QPointer<QWidget> caller(context);
    QWidget* overlay = context->window();
    QPoint point = overlay->mapFromGlobal(globalPosition).toPoint();
    // Lifts the point by the menu's height, so that the card ends at the given position instead of
    // starting there.
    if (options.growUp) point.ry() -= contextMenuHeight(cleaned);

    const double scale = std::min(AppTextScale::current(), ContextMenuLook::kMaxTextScale);
    ModalRoute* route = nullptr;
    // The card has to exist before the route that carries it, so the callback takes route by
    // reference and sees the value assigned afterwards. The null test covers the time in between.
    auto* card = new DesktopContextMenu(cleaned, ContextMenuDensity::compact, scale, [&route](int index) {
        if (route) route->close(index);
    });
    // The barrier is fully transparent, as a menu does not dim the window. Focus is not left to
    // the route because the card takes it below.
    route = ModalRoute::open(context, card, {.barrier = QColor(0, 0, 0, 0), .barrierDismissible = true, .grabFocus = false});
    // Placed before startOpening(), which derives the shadow's geometry from the card's.
    card->setGeometry(placeContextMenu(point, card->sizeHint(), overlay->size(), options.alignLeft));
    card->startOpening();
    card->setFocus(Qt::PopupFocusReason);
    new ContextMenuDismisser(route);

    // `route` is read by the card's callback only while the route (and so the card) lives.
    const QVariant chosen = co_await route->result();
    // An invalid result means the menu was dismissed without a choice. When the caller has gone
    // the action is skipped too, since it may refer to it.
    if (!chosen.isValid() || !caller) co_return;
    const int index = chosen.toInt();
    if (index >= 0 && index < cleaned.size() && cleaned[index].onTap) cleaned[index].onTap();
}

DesktopContextMenu* openDesktopContextMenu(const QWidget* window)
{
    for (ModalRoute* route : ModalRoute::routesOf(window)) {
        // Routes with other content fail the cast and are passed over.
        if (auto* menu = qobject_cast<DesktopContextMenu*>(route->content())) return menu;
    }
    return nullptr;
}

// --- ContextMenuRow ---

ContextMenuRow::ContextMenuRow(ContextMenuItem item, ContextMenuDensity density, double textScale,
                               std::function<void()> onTap, std::function<QWidget*(bool)> accessory, QWidget* parent)
    : QWidget(parent),
      item_(std::move(item)),
      metrics_(contextMenuMetrics(density)),
      textScale_(std::min(textScale, ContextMenuLook::kMaxTextScale)),
      onTap_(std::move(onTap)),
      accessoryBuilder_(std::move(accessory))
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setEnabled(item_.enabled);
    setFocusPolicy(item_.enabled ? Qt::StrongFocus : Qt::NoFocus);
    if (item_.enabled) setCursor(Qt::PointingHandCursor);
    // Disabled rows and hints get a name only, with no press action offered to assistive
    // technology.
    if (!item_.enabled || item_.isHint) setAccessibleName(item_.label);
    // The row reads its own keys (Space and Enter run it); the press is for assistive technology.
    if (item_.enabled && !item_.isHint) makeAccessibleControl(this, {.name = item_.label, .press = [this] { activate(); }, .keys = false});
    setFixedHeight(metrics_.rowHeight);
    if (item_.leadingBuilder) {
        // Built once, with the colour that holds at construction; resizeEvent() gives it its
        // place.
        leading_ = item_.leadingBuilder(iconColor(), metrics_.iconSize);
        if (leading_) leading_->setParent(this);
    }
    rebuildAccessory();
}

QFont ContextMenuRow::labelFont() const
{
    QFont font = (item_.isHint ? AppTextStyles::bodySmall() : AppTextStyles::bodyMedium()).font(textScale_);
    font.setItalic(item_.isHint);
    return font;
}

QColor ContextMenuRow::labelColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    // Disabled is tested before destructive, so a disabled delete row looks disabled, not
    // dangerous. iconColor() keeps the same order.
    if (!item_.enabled) return KitRoles::textTertiary(p);
    return item_.destructive ? KitRoles::danger(p) : KitRoles::textPrimary(p);
}

QColor ContextMenuRow::iconColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    if (!item_.enabled) return KitRoles::textTertiary(p);
    return item_.destructive ? KitRoles::danger(p) : KitRoles::menuIcon(p);
}

int ContextMenuRow::leadingWidth() const
{
    // Width taken before the label. A built leading widget and an icon share one slot, so having
    // both does not count twice.
    int width = accessory_ ? accessory_->sizeHint().width() : 0;
    if (leading_ || !item_.icon.isNull()) width += metrics_.iconSize + metrics_.iconGap;
    return width;
}

QSize ContextMenuRow::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    // Adds up what paintEvent() will consume: insets, leading part, label, check and shortcut with
    // their gaps. A part added there but not here would cut the label short.
    int width = 2 * ContextMenuLook::kRowInset + 2 * metrics_.sidePadding + leadingWidth() + fm.horizontalAdvance(item_.label);
    if (item_.checked) width += ContextMenuLook::kTrailingGap + metrics_.iconSize;
    if (!item_.shortcut.isEmpty()) {
        width += ContextMenuLook::kTrailingGap + QFontMetrics(AppTextStyles::bodyMedium().font(textScale_)).horizontalAdvance(item_.shortcut);
    }
    // One pixel of slack: the label is measured and elided at sub-pixel widths.
    return QSize(std::max(width + 1, ContextMenuLook::kRowMinWidth), metrics_.rowHeight);
}

void ContextMenuRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (highlighted()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(KitRoles::rowHighlight(p));
        painter.drawRoundedRect(QRectF(rect()).adjusted(ContextMenuLook::kRowInset, 0, -ContextMenuLook::kRowInset, 0),
                                ContextMenuLook::kRowRadius, ContextMenuLook::kRowRadius);
    }
    int x = ContextMenuLook::kRowInset + metrics_.sidePadding + (accessory_ ? accessory_->sizeHint().width() : 0);
    const int right = width() - ContextMenuLook::kRowInset - metrics_.sidePadding;
    const int iconTop = (height() - metrics_.iconSize) / 2;
    // A leading widget paints itself, so the icon is left out, yet the slot is still skipped below
    // to keep the label clear of it.
    if (!leading_ && !item_.icon.isNull()) {
        const QPixmap pm = item_.icon.pixmap(metrics_.iconSize, item_.enabled ? QIcon::Normal : QIcon::Disabled);
        painter.drawPixmap(QRect(x, iconTop, metrics_.iconSize, metrics_.iconSize), pm);
    }
    if (leading_ || !item_.icon.isNull()) x += metrics_.iconSize + metrics_.iconGap;

    // The right side fills from the edge inwards: shortcut first, then the check mark to its left.
    // Each moves trailing, and the label is elided into what remains between x and trailing, never
    // less than 0.
    int trailing = right;
    QFont shortcutFont = AppTextStyles::bodyMedium().font(textScale_);
    if (!item_.shortcut.isEmpty()) {
        const int w = QFontMetrics(shortcutFont).horizontalAdvance(item_.shortcut);
        painter.setFont(shortcutFont);
        painter.setPen(item_.enabled ? KitRoles::textSecondary(p) : KitRoles::textTertiary(p));
        painter.drawText(QRect(trailing - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, item_.shortcut);
        trailing -= w + ContextMenuLook::kTrailingGap;
    }
    if (item_.checked) {
        drawMenuCheck(painter, QRectF(trailing - metrics_.iconSize, iconTop, metrics_.iconSize, metrics_.iconSize), labelColor());
        trailing -= metrics_.iconSize + ContextMenuLook::kTrailingGap;
    }
    const QFont font = labelFont();
    painter.setFont(font);
    painter.setPen(labelColor());
    const QString text = QFontMetrics(font).elidedText(item_.label, Qt::ElideRight, std::max(0, trailing - x));
    painter.drawText(QRect(x, 0, std::max(0, trailing - x), height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

void ContextMenuRow::resizeEvent(QResizeEvent*)
{
    // Follows the same order from the left as paintEvent(). The event itself is not read, which
    // lets rebuildAccessory() call this with a null pointer.
    int x = ContextMenuLook::kRowInset + metrics_.sidePadding;
    if (accessory_) {
        const QSize s = accessory_->sizeHint();
        accessory_->setGeometry(x, (height() - s.height()) / 2, s.width(), s.height());
        x += s.width();
    }
    if (leading_) leading_->setGeometry(x, (height() - metrics_.iconSize) / 2, metrics_.iconSize, metrics_.iconSize);
}

void ContextMenuRow::rebuildAccessory()
{
    // Rows made by DesktopContextMenu pass no builder and stop here. With one, the old widget is
    // replaced whenever hover or focus changes, and a null result simply leaves the row without an
    // accessory.
    if (!accessoryBuilder_) return;
    delete accessory_;
    accessory_ = accessoryBuilder_(highlighted());
    if (accessory_) {
        accessory_->setParent(this);
        accessory_->show();
    }
    resizeEvent(nullptr);
}

void ContextMenuRow::enterEvent(QEnterEvent*)
{
    // A repeated enter would only rebuild the accessory for the same state.
    if (hovered_) return;
    hovered_ = true;
    rebuildAccessory();
    update();
}

void ContextMenuRow::leaveEvent(QEvent*)
{
    if (!hovered_) return;
    hovered_ = false;
    rebuildAccessory();
    update();
}

void ContextMenuRow::focusInEvent(QFocusEvent*)
{
    rebuildAccessory();
    update();
}

void ContextMenuRow::focusOutEvent(QFocusEvent*)
{
    rebuildAccessory();
    update();
}

void ContextMenuRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release, and only inside the row, so a press can be taken back by dragging off
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) activate();
}

void ContextMenuRow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        activate();
        return;
    default:
        // The default handler ignores the key, so arrows pressed on a focused row travel on to the
        // card, which moves the focus.
        QWidget::keyPressEvent(event);
    }
}

void ContextMenuRow::activate()
{
    // The same gate serves mouse, keys and assistive technology, as all three end here.
    if (!item_.enabled) return;
    if (onTap_) onTap_();
}

// --- DesktopContextMenu ---

DesktopContextMenu::DesktopContextMenu(const QList<ContextMenuItem>& cleaned, ContextMenuDensity density, double textScale,
                                       std::function<void(int)> choose, QWidget* parent)
    : QWidget(parent)
{
    setObjectName("desktopContextMenu");
    setFocusPolicy(Qt::StrongFocus);
    makeAccessibleControl(this, {.role = QAccessible::PopupMenu, .name = accessibleMenuName(), .keys = false});
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(ContextMenuLook::kPadding, ContextMenuLook::kPadding, ContextMenuLook::kPadding,
                               ContextMenuLook::kPadding);
    column->setSpacing(0);
    // Rows share one callback through the pointer instead of each holding a copy of the function.
    auto shared = std::make_shared<std::function<void(int)>>(std::move(choose));
    for (int i = 0; i < cleaned.size(); ++i) {
        if (cleaned[i].isDivider) {
            // Only a spacer that reserves the height; paintEvent() finds it by its object name and
            // draws the line across its middle.
            auto* line = new QWidget(this);
            line->setObjectName("contextMenuDivider");
            line->setFixedHeight(ContextMenuLook::kDividerHeight);
            column->addWidget(line);
            continue;
        }
        auto* row = new ContextMenuRow(cleaned[i], density, textScale, [shared, i] { (*shared)(i); }, {}, this);
        column->addWidget(row);
        rows_.append(row);
        // Positions in the cleaned list include dividers, while rows_ does not. Copy, divider,
        // Delete gives rowIndex_ 0 and 2, so rowAt(2) is the second row and rowAt(1) is null.
        rowIndex_.append(i);
    }
}

ContextMenuRow* DesktopContextMenu::rowAt(int index) const
{
    const qsizetype at = rowIndex_.indexOf(index);
    return at < 0 ? nullptr : rows_[at];
}

void DesktopContextMenu::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.setPen(QPen(KitRoles::divider(p), ContextMenuLook::kBorder));
    painter.setBrush(KitRoles::surface(p));
    // A pen is centred on its outline, so the rectangle moves in by half the border; otherwise the
    // outer half of the stroke would be clipped.
    const double half = ContextMenuLook::kBorder / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), ContextMenuLook::kRadius, ContextMenuLook::kRadius);
    painter.setPen(QPen(KitRoles::divider(p), ContextMenuLook::kBorder));
    for (QWidget* line : findChildren<QWidget*>("contextMenuDivider", Qt::FindDirectChildrenOnly)) {
        // The half pixel puts the line on a pixel centre: a spacer at y 10 and 9 high has its
        // centre at 14 and the line at 14.5. QRect::right() is the last pixel inside, hence the 1
        // added below.
        const double y = line->geometry().center().y() + 0.5;
        painter.drawLine(QPointF(line->x(), y), QPointF(line->geometry().right() + 1, y));
    }
}

void DesktopContextMenu::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Down: moveFocus(1); return;
    case Qt::Key_Up: moveFocus(-1); return;
    case Qt::Key_Tab: moveFocus(1); return;
    case Qt::Key_Backtab: moveFocus(-1); return;
    default: QWidget::keyPressEvent(event);
    }
}

void DesktopContextMenu::moveFocus(int step)
{
    QList<ContextMenuRow*> enabled;
    for (ContextMenuRow* row : rows_) {
        if (row->item().enabled) enabled.append(row);
    }
    // Besides having nothing to focus, an empty list would make the modulo below divide by zero.
    if (enabled.isEmpty()) return;
    const int n = static_cast<int>(enabled.size());
    const int at = static_cast<int>(enabled.indexOf(qobject_cast<ContextMenuRow*>(QApplication::focusWidget())));
    // Wraps at both ends. With three rows, down from 2 gives (2 + 1 + 3) % 3 = 0 and up from 0
    // gives (0 - 1 + 3) % 3 = 2; adding n avoids a negative remainder. When no enabled row has the
    // focus, down takes the first and up the last.
    const int to = at < 0 ? (step > 0 ? 0 : n - 1) : (at + step + n) % n;
    enabled[to]->setFocus(Qt::TabFocusReason);
}

void DesktopContextMenu::startOpening()
{
    // The shadow belongs to the card's parent because a child would be clipped to the card. It is
    // made once, and a card without a parent goes without.
    if (!shadow_ && parentWidget()) {
        shadow_ = new ContextMenuShadowLayer(this, parentWidget());
        placeShadow();
        shadow_->show();
        shadow_->stackUnder(this);
    }
    // With reduced motion the card is at its final state at once and no animation starts.
    if (reducedMotion()) {
        opening_.set(1.0);
        return;
    }
    opening_.set(0.0);
    opening_.animateTo(1.0, ContextMenuLook::kOpenMs, KitCurve::easeOutCubic);
}

void DesktopContextMenu::applyOpening()
{
    const double t = opening_.value();
    if (t >= 1.0) {
        // Settled: paint straight again, without the off-screen pass the effect costs.
        if (graphicsEffect()) setGraphicsEffect(nullptr);
    } else {
        // The effect is made on the first step below 1 and reused for the following ones. The
        // widget owns it, so setting null above also deletes it.
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!fade) {
            fade = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(fade);
        }
        fade->setOpacity(t);
    }
    // The card's opacity effect does not reach a sibling, so the shadow takes its strength from
    // the same progress and has to be repainted by hand.
    if (shadow_) shadow_->update();
}

void DesktopContextMenu::placeShadow()
{
    if (!shadow_) return;
    const int blur = ContextMenuLook::kShadowBlur;
    // The bottom gets the offset on top of the blur, since the shadow is shifted down by that
    // much. The widest outline then ends exactly at the layer's lower edge.
    shadow_->setGeometry(geometry().adjusted(-blur, -blur, blur, blur + ContextMenuLook::kShadowOffsetY));
}

void DesktopContextMenu::moveEvent(QMoveEvent*)
{
    // The shadow does not move along with its sibling by itself, so every move or resize of the
    // card places it again.
    placeShadow();
}

void DesktopContextMenu::resizeEvent(QResizeEvent*)
{
    placeShadow();
}
