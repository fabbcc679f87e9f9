/*
 * Builds and paints small title bars, a wrapper that turns right presses into a context menu, and
 * a clickable icon-and-text link. Titles come from one helper, while surfaces and link colours are
 * looked up from the palette at paint time. Two of the headers leave placement to Qt layouts; the
 * feed header has none and sets its children's geometry on resize. The agent card header is told
 * about hovering through setHovered, whereas the link tracks the pointer itself. The menu wrapper
 * catches presses in an event filter or in its own press handler, and both lead to open().
 */
#include "app/core/widgets/desktop/desktop_headers.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "platform/async/fire_and_forget.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QLabel* headerTitle(const QString& text, const QFont& font, KitRole role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // Plain text makes a title such as "<b>x</b>" appear literally instead of being parsed as
    // markup.
    label->setTextFormat(Qt::PlainText);
    kitTint(label, role);
    return label;
}

} // namespace

DesktopColumnHeader::DesktopColumnHeader(QString title, QWidget* trailing, QWidget* parent) : QWidget(parent)
{
    setFixedHeight(HeaderLook::kColumnHeaderHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    title_ = headerTitle(title, kitFont(AppTextStyles::titleLarge()), KitRoles::textPrimary, this);
    // Ignored lets the layout squeeze the title below its text width, so a long title cannot force
    // the column wider.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void DesktopColumnHeader::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KitRoles::surface(AppPaletteContext::palette(this)));
}

DesktopFeedHeader::DesktopFeedHeader(QString title, QWidget* trailing, QWidget* parent) : QWidget(parent), trailing_(trailing)
{
    QFont font = kitFont(AppTextStyles::titleLarge(), 700);
    title_ = headerTitle(title, font, KitRoles::textPrimary, this);
    title_->setAlignment(Qt::AlignCenter);
    // No layout adopts the control here, so it is parented by hand. Coming after the title, it
    // stacks above the label, which spans the full width.
    if (trailing_) trailing_->setParent(this);
}

QSize DesktopFeedHeader::sizeHint() const
{
    // The height is 33: 32 for the content and 1 for the divider, which resizeEvent leaves out
    // when it centres the children.
    return {title_->sizeHint().width(), HeaderLook::kFeedHeaderContent + 1};
}

void DesktopFeedHeader::resizeEvent(QResizeEvent*)
{
    title_->setGeometry(0, 0, width(), HeaderLook::kFeedHeaderContent);
    if (trailing_) {
        const QSize s = trailing_->sizeHint();
        // At a width of 400, a 24 by 24 control goes to x = 400 - 20 - 24 = 356 and y = (32 - 24)
        // / 2 = 4.
        trailing_->setGeometry(width() - HeaderLook::kFeedTrailingInset - s.width(),
                               (HeaderLook::kFeedHeaderContent - s.height()) / 2, s.width(), s.height());
    }
}

void DesktopFeedHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.fillRect(rect(), KitRoles::surface(p));
    painter.setPen(QPen(KitRoles::divider(p), 0.5));
    // A 0.5 pen centred 0.25 above the bottom edge keeps the stroke's full thickness inside the
    // widget.
    painter.drawLine(QPointF(0, height() - 0.25), QPointF(width(), height() - 0.25));
}

DesktopAgentCardHeader::DesktopAgentCardHeader(QWidget* leading, QString title, QString subtitle, QWidget* trailing,
                                               QWidget* parent)
    : QWidget(parent), trailing_(trailing), fade_([this] {
          if (!trailing_) return;
          if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(trailing_->graphicsEffect())) effect->setOpacity(fade_.value());
      })
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(HeaderLook::kCardHeaderGap);
    if (leading) row->addWidget(leading);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    auto* titleLabel = headerTitle(title, kitFont(AppTextStyles::bodyMedium()), KitRoles::textPrimary, this);
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* sub = headerTitle(subtitle, kitFont(AppTextStyles::labelSmall()), KitRoles::textSecondary, this);
        sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(sub);
    }
    row->addLayout(column, 1);
    if (trailing_) {
        // Opacity, unlike hide(), leaves the control in the layout, so the title keeps its width
        // when hovering starts or ends.
        auto* fade = new QGraphicsOpacityEffect(trailing_);
        fade->setOpacity(0);
        trailing_->setGraphicsEffect(fade);
        row->addWidget(trailing_);
    }
}

void DesktopAgentCardHeader::setHovered(bool hovered)
{
    // The target changes at once and the fade follows, so trailingOpacity() and shownOpacity() can
    // differ until it ends.
    trailingOpacity_ = hovered ? 1.0 : 0.0;
    fade_.animateTo(trailingOpacity_, KitLook::kStateFadeMs);
}

DesktopMenuRegion::DesktopMenuRegion(QWidget* child, std::function<QList<ContextMenuItem>()> menuItems, QWidget* parent)
    : QWidget(parent), menuItems_(std::move(menuItems))
{
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(child);
    child->installEventFilter(this);
    // Filters go on the descendants that exist now. A widget added later has none, but a press it
    // leaves unaccepted still climbs to a filtered ancestor.
    for (QWidget* w : child->findChildren<QWidget*>()) w->installEventFilter(this);
}

bool DesktopMenuRegion::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::RightButton) {
            open(press->globalPosition());
            // Consuming the press keeps the child from acting on it and stops it from climbing to
            // mousePressEvent, which would open a second menu.
            return true;
        }
    }
    return false;
}

void DesktopMenuRegion::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) open(event->globalPosition());
    else QWidget::mousePressEvent(event);
}

void DesktopMenuRegion::open(QPointF globalPosition)
{
    if (!menuItems_) return;
    // The items are built for each opening, so they reflect the state at the press. Nothing here
    // waits for the menu to close.
    fireAndForget("kit.menuRegion", showDesktopContextMenu(this, globalPosition, menuItems_()));
}

QuietLink::QuietLink(QIcon icon, QString text, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), text_(std::move(text)), onTap_(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(text_);
}

QColor QuietLink::drawnColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    return hovered_ ? KitRoles::textSecondary(p) : KitRoles::textTertiary(p);
}

QSize QuietLink::sizeHint() const
{
    const QFontMetrics fm(kitFont(AppTextStyles::bodyMedium()));
    // Must agree with paintEvent: the text starts at 8 + 18 + 4 = 30, so a 60-wide text gives 30 +
    // 60 + 8 = 98.
    return {8 + HeaderLook::kQuietLinkIcon + HeaderLook::kQuietLinkGap + fm.horizontalAdvance(text_) + 8,
            std::max(HeaderLook::kQuietLinkIcon, fm.height()) + 8};
}

void QuietLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int icon = HeaderLook::kQuietLinkIcon;
    if (!icon_.isNull()) painter.drawPixmap(QRect(8, (height() - icon) / 2, icon, icon), icon_.pixmap(icon));
    painter.setFont(kitFont(AppTextStyles::bodyMedium()));
    painter.setPen(drawnColor());
    // The text offset does not depend on the icon, so a link with a null icon keeps the gap and
    // lines up with others.
    const int x = 8 + icon + HeaderLook::kQuietLinkGap;
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

void QuietLink::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void QuietLink::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

void QuietLink::mouseReleaseEvent(QMouseEvent* event)
{
    // Acting on release lets the user cancel by dragging off the link before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}
