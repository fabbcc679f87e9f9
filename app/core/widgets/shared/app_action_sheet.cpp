/*
 * Offers a list of actions and runs the one chosen, as a sheet along the bottom edge or as a
 * context menu. For the sheet, a row reports its index, the index closes the modal route, and the
 * waiting coroutine then wakes and runs that action. A helper object owned by the route keeps the
 * sheet sized and placed as the window changes. The menu variant only translates the actions into
 * menu items and waits for the menu.
 */
#include "app/core/widgets/shared/app_action_sheet.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/kit_look.h"
#include "platform/widgets/modal_route.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kActionSheetRowHeight = 56;
constexpr int kActionSheetIcon = 24;
constexpr int kActionSheetCheck = 20;
constexpr double kActionSheetMaxShare = 0.75;

// One row of the bottom sheet: icon, label, and a check mark when selected.
class ActionSheetRow : public QWidget {
public:
    ActionSheetRow(AppSheetAction action, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), action_(std::move(action)), onTap_(std::move(onTap))
    {
        setFixedHeight(kActionSheetRowHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(action_.label);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette& p = AppPaletteContext::palette(this);
        if (underMouse() || hasFocus()) painter.fillRect(rect(), KitRoles::rowHighlight(p));
        const QColor color = action_.destructive ? KitRoles::danger(p) : KitRoles::textPrimary(p);
        // x and right close in on the space left for the label. In a 400 px row with an icon and a
        // check mark, x goes from 16 to 56 and right from 384 to 352, so the label is elided at
        // 296 px.
        int x = 16;
        if (!action_.icon.isNull()) {
            painter.drawPixmap(QRect(x, (height() - kActionSheetIcon) / 2, kActionSheetIcon, kActionSheetIcon),
                               action_.icon.pixmap(kActionSheetIcon));
            x += kActionSheetIcon + 16;
        }
        int right = width() - 16;
        if (action_.selected) {
            const QRectF box(right - kActionSheetCheck, (height() - kActionSheetCheck) / 2.0, kActionSheetCheck, kActionSheetCheck);
            painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The offsets are laid out for the 20 px box, so they have to change along with
            // kActionSheetCheck.
            painter.drawPolyline(QPolygonF{box.topLeft() + QPointF(3, 10), box.topLeft() + QPointF(8, 15), box.topLeft() + QPointF(17, 5)});
            right -= kActionSheetCheck + 12;
        }
        painter.setFont(kitFont(AppTextStyles::bodyLarge()));
        painter.setPen(color);
        painter.drawText(QRect(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(action_.label, Qt::ElideRight, right - x));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the row does nothing, so a press can be called off by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) onTap_();
        else QWidget::keyPressEvent(event);
    }

private:
    AppSheetAction action_;
    std::function<void()> onTap_;
};

// Keeps the sheet at the bottom edge of its route, across the full width.
class ActionSheetPlacer : public QObject {
public:
    ActionSheetPlacer(ModalRoute* route, AppActionSheet* sheet) : QObject(route), route_(route), sheet_(sheet)
    {
        route->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // The route centres its card after a window resize: place it again once that is done.
        if (event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { place(); });
        // Only watches: the route still handles its own events.
        return false;
    }

private:
    void place()
    {
        // The sheet takes its natural height up to three quarters of the route. In a route 800 px
        // high, six rows without a title ask for 352 and start at y 448; fifteen ask for 856, get
        // 600 and scroll.
        const int h = std::min(sheet_->sizeHint().height(), int(route_->height() * kActionSheetMaxShare));
        sheet_->setGeometry(0, route_->height() - h, route_->width(), h);
    }
    ModalRoute* route_;
    AppActionSheet* sheet_;
};

} // namespace

AppActionSheet::AppActionSheet(const QList<AppSheetAction>& actions, const std::optional<QString>& title,
                               std::function<void(int)> choose, QWidget* parent)
    : QWidget(parent)
{
    setObjectName("appActionSheet");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 8);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scroll area and body stay transparent so that the rounded card painted by paintEvent shows
    // through.
    scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (title) {
        auto* label = new QLabel(*title, body_);
        label->setObjectName("actionSheetTitle");
        label->setAlignment(Qt::AlignCenter);
        label->setFont(kitFont(AppTextStyles::bodySmall()));
        label->setContentsMargins(16, 12, 16, 12);
        kitTint(label, KitRoles::textSecondary);
        column->addWidget(label);
        auto* line = new QFrame(body_);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(AppPaletteContext::palette(this).divider().name(QColor::HexArgb)));
        column->addWidget(line);
    }
    // One callback shared by the rows; each row adds its own index, which is the action's position
    // in the list passed in.
    auto shared = std::make_shared<std::function<void(int)>>(std::move(choose));
    for (int i = 0; i < actions.size(); ++i) {
        auto* row = new ActionSheetRow(actions[i], [shared, i] { (*shared)(i); }, body_);
        column->addWidget(row);
        rows_.append(row);
    }
    // Takes up spare height, so the rows stay together at the top.
    column->addStretch();
    scroll_->setWidget(body_);
    outer->addWidget(scroll_);
}

QSize AppActionSheet::sizeHint() const
{
    // The 16 is the outer layout's margins, 8 above and 8 below the scrolled body.
    return {400, body_->sizeHint().height() + 16};
}

void AppActionSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitRoles::surface(AppPaletteContext::palette(this)));
    QPainterPath path;
    // The shape runs 16 px past the bottom edge, as far as the corner radius. The lower corners
    // are thus clipped away and only the upper two look round.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 16), 16, 16);
    painter.drawPath(path);
}

AppActionSheet* openAppActionSheet(const QWidget* window)
{
    // Routes that hold other content, such as a dialog, are passed over.
    for (ModalRoute* route : ModalRoute::routesOf(window)) {
        if (auto* sheet = qobject_cast<AppActionSheet*>(route->content())) return sheet;
    }
    return nullptr;
}

// The actions are taken by value, so they stay in the coroutine's frame and can still be called
// after the wait, even if the caller's list is gone.
Task<void> showAppActionSheet(QWidget* context, QList<AppSheetAction> actions, std::optional<QString> title)
{
    if (!context) co_return;
    ModalRoute* route = nullptr;
    // The sheet has to exist before the route that shows it, so the callback holds a reference to
    // the variable and reads it at the tap; until the route is opened it is null and a tap is
    // ignored.
    auto* sheet = new AppActionSheet(actions, title, [&route](int index) {
        if (route) route->close(index);
    });
    route = ModalRoute::open(context, sheet, {.barrier = KitRoles::dialogBarrier(AppPaletteContext::palette(context))});
    new ActionSheetPlacer(route, sheet);
    const QVariant chosen = co_await route->result();
    // The route is closed (popped) by now: the action opens whatever it opens on the page.
    if (!chosen.isValid()) co_return;
    // An action without a handler closes the sheet and does nothing more.
    const int index = chosen.toInt();
    if (index >= 0 && index < actions.size() && actions[index].onTap) actions[index].onTap();
}

Task<void> showAdaptiveActionMenu(QWidget* context, QList<AppSheetAction> actions, std::optional<QString> title)
{
    QList<ContextMenuItem> items;
    // The menu has no title line, so the title becomes a disabled hint entry with a divider below
    // it.
    if (title) {
        items.append({.label = *title, .enabled = false, .isHint = true});
        items.append(ContextMenuItem::divider());
    }
    for (const AppSheetAction& a : actions) {
        items.append({.label = a.label, .icon = a.icon, .onTap = a.onTap, .destructive = a.destructive});
    }
    const QPointF anchor = desktopMenuAnchor(context);
    co_await showDesktopContextMenu(context, anchor, std::move(items));
}
