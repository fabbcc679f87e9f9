/*
 * Lays out and paints a page bar by hand, and supplies the icon, text and back buttons that go in
 * it. The bar has no layout object: a show, a resize or a child's layout request leads to one
 * placement pass that works from the children's size hints. In the icon and text buttons the busy
 * flag both swaps the content for a spinner and blocks the tap callback, while the back button
 * falls back to a page stack found among its parents.
 */
#include "app/core/widgets/desktop/frosted_app_bar.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace {

// Scales the title's font down to 1.3 of its style when the text scale asks for more.
void capTitleScale(QWidget* title)
{
    const double scale = AppTextScale::current();
    if (scale <= AppBarLook::kMaxTitleScale) return;
    QFont font = title->font();
    // Takes the pixel size as already multiplied by the text scale, so dividing that out leaves
    // the cap: at scale 2.0 a 40 px title becomes 26 px. A font sized in points reports -1 here
    // and is left alone.
    if (font.pixelSize() > 0) font.setPixelSize(static_cast<int>(std::lround(font.pixelSize() * AppBarLook::kMaxTitleScale / scale)));
    title->setFont(font);
}

} // namespace

FrostedAppBar::FrostedAppBar(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    // Reparenting makes the bar the owner, so these children are deleted with it; each of the
    // three may be null.
    for (QWidget* w : {options_.title, options_.leading, options_.bottom}) {
        if (w) w->setParent(this);
    }
    // The actions are used unchecked here and during placement, so the list must hold no null.
    for (QWidget* w : options_.actions) w->setParent(this);
    if (options_.title) capTitleScale(options_.title);
}

int FrostedAppBar::preferredHeight() const
{
    return AppBarLook::kToolbarHeight + (options_.bottom ? options_.bottom->sizeHint().height() : 0);
}

QSize FrostedAppBar::sizeHint() const
{
    return {QWIDGETSIZE_MAX, preferredHeight()};
}

bool FrostedAppBar::event(QEvent* event)
{
    // A child whose preferred size changed (a title that gained a second line) asks its parent
    // to lay out again; without a layout of its own the bar places its children itself.
    if (event->type() == QEvent::LayoutRequest) placeChildren();
    return QWidget::event(event);
}

void FrostedAppBar::showEvent(QShowEvent*)
{
    placeChildren();
}

void FrostedAppBar::resizeEvent(QResizeEvent*)
{
    placeChildren();
}

void FrostedAppBar::placeChildren()
{
    const int h = AppBarLook::kToolbarHeight;
    int left = 0;
    if (options_.leading) {
        // Without a set width the leading control gets at least a square: a hint of 30 gives 44, a
        // hint of 60 gives 60.
        const int w = options_.leadingWidth.value_or(std::max(h, options_.leading->sizeHint().width()));
        options_.leading->setGeometry(0, 0, w, h);
        left = w;
    } else {
        left = 16;
    }
    int right = width();
    // Walks backwards from the right edge so the actions read in list order: in a 400-wide bar two
    // 50-wide actions start at 300 and 350.
    for (auto it = options_.actions.rbegin(); it != options_.actions.rend(); ++it) {
        const QSize s = (*it)->sizeHint();
        right -= s.width();
        (*it)->setGeometry(right, (h - s.height()) / 2, s.width(), s.height());
    }
    if (options_.title) {
        const QSize s = options_.title->sizeHint();
        int x = left;
        int w = std::max(0, right - left);
        if (options_.centerTitle) {
            // Reserves the wider side on both sides, which keeps the title's box in the middle of
            // the bar: with left 44 and right 300 in a width of 400, side is 100 and the title
            // gets 200 starting at 100.
            const int side = std::max(left, width() - right);
            w = std::max(0, width() - 2 * side);
            x = side;
        }
        // A title taller than the bar keeps its top inside the bar.
        const int titleHeight = std::min(s.height(), h);
        options_.title->setGeometry(x, (h - titleHeight) / 2, w, titleHeight);
    }
    if (options_.bottom) options_.bottom->setGeometry(0, h, width(), height() - h);
}

void FrostedAppBar::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KitRoles::surface(AppPaletteContext::palette(this)));
}

AppBarActionIcon::AppBarActionIcon(Options options, QWidget* parent) : QAbstractButton(parent), options_(std::move(options))
{
    setToolTip(options_.tooltip);
    setAccessibleName(options_.tooltip);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!options_.busy && options_.onTap) options_.onTap();
    });
    if (options_.iconControl) {
        options_.iconControl->setParent(this);
        // Lets clicks on the control fall through to the button beneath it.
        options_.iconControl->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    spinner_ = new AppLoadingView(AppBarLook::kActionSpinner, this);
    spinner_->setRole(KitRoles::textPrimary);
    spinner_->setGeometry((AppBarLook::kActionSquare - AppBarLook::kActionSpinner) / 2,
                          (AppBarLook::kActionSquare - AppBarLook::kActionSpinner) / 2, AppBarLook::kActionSpinner,
                          AppBarLook::kActionSpinner);
    setBusy(options_.busy);
}

void AppBarActionIcon::setBusy(bool busy)
{
    options_.busy = busy;
    spinner_->setVisible(busy);
    if (options_.iconControl) {
        options_.iconControl->setVisible(!busy);
        // Centred again on every call, so a control whose preferred size has changed is placed
        // anew at the next setBusy.
        const QSize s = options_.iconControl->sizeHint();
        options_.iconControl->setGeometry((AppBarLook::kActionSquare - s.width()) / 2, (AppBarLook::kActionSquare - s.height()) / 2,
                                          s.width(), s.height());
    }
    update();
}

void AppBarActionIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    // Painting keeps to the 44 square at the left; the remaining 6 of the preferred width stay
    // empty as the gap after the action.
    const QRect square(0, 0, AppBarLook::kActionSquare, AppBarLook::kActionSquare);
    if (!options_.plain && (underMouse() || isDown())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? KitRoles::inkOverlay(p) : KitRoles::rowHighlight(p));
        painter.drawEllipse(square.center() + QPointF(0.5, 0.5), 22, 22);
    }
    // The spinner and the icon control are child widgets that paint themselves, so nothing is left
    // to draw here.
    if (options_.busy || options_.iconControl || options_.icon.isNull()) return;
    const int s = AppBarLook::kActionIcon;
    painter.drawPixmap(QRect((square.width() - s) / 2, (square.height() - s) / 2, s, s), options_.icon.pixmap(s));
}

AppBarTextAction::AppBarTextAction(QString label, std::function<void()> onTap, bool busy, QWidget* parent)
    : QAbstractButton(parent), onTap_(std::move(onTap)), busy_(busy)
{
    setText(label);
    setAccessibleName(label);
    spinner_ = new AppLoadingView(AppBarLook::kTextSpinner, this);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (actionable()) onTap_();
    });
    setBusy(busy);
}

void AppBarTextAction::setBusy(bool busy)
{
    // The flag has to be stored first, because actionable() reads it when the cursor is chosen.
    busy_ = busy;
    spinner_->setVisible(busy_);
    setCursor(actionable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QColor AppBarTextAction::labelColor() const
{
    const AppPalette& p = AppPaletteContext::palette(this);
    return actionable() ? KitRoles::accent(p) : KitRoles::textTertiary(p);
}

QSize AppBarTextAction::sizeHint() const
{
    // Measures with the same font paintEvent uses; the extra 24 leaves 12 on either side of the
    // centred label.
    const QFontMetrics fm(kitFont(AppTextStyles::bodyMedium(), 600));
    return {fm.horizontalAdvance(text()) + 24, AppBarLook::kToolbarHeight};
}

void AppBarTextAction::paintEvent(QPaintEvent*)
{
    // Centred at paint time, since the class handles no resize event of its own.
    spinner_->move((width() - AppBarLook::kTextSpinner) / 2, (height() - AppBarLook::kTextSpinner) / 2);
    if (busy_) return;
    QPainter painter(this);
    painter.setFont(kitFont(AppTextStyles::bodyMedium(), 600));
    painter.setPen(labelColor());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

AppBackButton::AppBackButton(QIcon icon, std::function<void()> onTap, QString tooltip, std::optional<QColor> color, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), onTap_(std::move(onTap)), color_(color)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A given callback replaces the pop entirely; with neither a callback nor a stack above,
        // the click does nothing.
        if (onTap_) {
            onTap_();
        } else if (AppPageStack* stack = AppPageStack::nearest(this)) {
            stack->maybePop();
        }
    });
}

void AppBackButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int s = AppBarLook::kBackIcon;
    const QRect box((width() - s) / 2, (height() - s) / 2, s, s);
    if (!icon_.isNull()) {
        painter.drawPixmap(box, icon_.pixmap(s));
        return;
    }
    // Without an icon: a chevron in the button's colour.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color_.value_or(KitRoles::textPrimary(AppPaletteContext::palette(this))), 2, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    // The points are fractions of the box, giving a chevron that opens to the right: with s at 20
    // the x offsets are 12.4, 6.4 and 12.4.
    painter.drawPolyline(QPolygonF{QPointF(box.left() + s * 0.62, box.top() + s * 0.2), QPointF(box.left() + s * 0.32, box.center().y()),
                                   QPointF(box.left() + s * 0.62, box.bottom() - s * 0.2)});
}

AppPageStack* AppPageStack::nearest(const QWidget* w)
{
    // The walk starts at w itself, and a null w gives null. AppPageStack is not a QWidget, so the
    // cast finds only widgets whose class also inherits it.
    for (const QWidget* at = w; at; at = at->parentWidget()) {
        if (auto* stack = dynamic_cast<AppPageStack*>(const_cast<QWidget*>(at))) return stack;
    }
    return nullptr;
}
