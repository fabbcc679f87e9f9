/*
 * Implements a modal sheet: a chrome bar with close button, centred title and action widgets above
 * the content, opened in a modal route whose result the caller awaits. A regular sheet keeps its
 * content in a page stack, where each pushed page has its own awaitable result; an adaptive-height
 * sheet holds one widget and has no stack. The close button and Escape go back a page while they
 * can, then close the route. Title and action changes go through the controller, whose signals
 * rebuild the chrome and lay it out again.
 */
#include "app/core/widgets/desktop/desktop_modal_sheet.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_palette.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/l10n/app_localizations.h"
#include "platform/widgets/modal_route.h"
#include "platform/widgets/snack_host.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

QString kitEnumName(DesktopModalSize size)
{
    switch (size) {
    case DesktopModalSize::compact: return QStringLiteral("DesktopModalSize.compact");
    case DesktopModalSize::square: return QStringLiteral("DesktopModalSize.square");
    // The standard case leaves the switch for the shared return below. With no default label,
    // compilers can warn when a new size is not handled.
    case DesktopModalSize::standard: break;
    }
    return QStringLiteral("DesktopModalSize.standard");
}

QSize desktopModalMaxSize(DesktopModalSize size)
{
    switch (size) {
    case DesktopModalSize::compact: return {440, 540};
    case DesktopModalSize::square: return {560, 600};
    case DesktopModalSize::standard: break;
    }
    return {520, 560};
}

// --- ModalChromeController ---

void ModalChromeController::setTitle(QString title)
{
    // An unchanged title emits nothing, which spares the sheet a chrome rebuild. setActions makes
    // no such comparison and emits on every call.
    if (title == title_) return;
    title_ = std::move(title);
    emit titleChanged();
}

void ModalChromeController::setActions(std::optional<QList<QWidget*>> actions)
{
    actions_ = std::move(actions);
    emit actionsChanged();
}

// --- ModalPageStack ---

ModalPageStack::ModalPageStack(QWidget* first, QWidget* parent) : QWidget(parent), layout_(new QStackedLayout(this))
{
    // The first page has a completion entry like the others, but no future for it is handed out;
    // push() does that for later pages.
    pages_.append(Entry{first, {}});
    layout_->addWidget(first);
}

ModalPageStack::~ModalPageStack()
{
    // Waiters of pages still open learn that they closed with nothing.
    QList<Entry> open = std::move(pages_);
    // The list is emptied before the waiters are told, so code run by a completion meets no
    // half-closed pages.
    pages_.clear();
    for (Entry& e : open) e.done.complete(QVariant());
}

QSize ModalPageStack::sizeHint() const
{
    // Follows the visible page alone; QStackedLayout's own hint would be the largest over all its
    // pages.
    return top() ? top()->sizeHint() : QWidget::sizeHint();
}

Task<QVariant> ModalPageStack::push(QWidget* page)
{
    Entry entry{page, {}};
    // The future has to be taken before the entry is moved into the list.
    Task<QVariant> result = entry.done.future();
    pages_.append(std::move(entry));
    layout_->addWidget(page);
    layout_->setCurrentWidget(page);
    emit depthChanged(canPop());
    return result;
}

// Removes the top page and hands its result to whoever awaits the matching push(). When canPop()
// is false it returns false, the result is dropped and nobody is completed; goBackOrClose relies
// on that answer to close the sheet instead.
bool ModalPageStack::pop(QVariant result)
{
    if (!canPop()) return false;
    Entry entry = pages_.takeLast();
    if (entry.page) {
        layout_->removeWidget(entry.page);
        entry.page->hide();
        // Deletion waits for the event loop, because pop() may be running inside a handler of this
        // very page.
        entry.page->deleteLater();
    }
    layout_->setCurrentWidget(top());
    emit depthChanged(canPop());
    // Completing comes last, so the waiter resumes with the previous page already showing and the
    // close button's face already updated.
    entry.done.complete(std::move(result));
    return true;
}

// --- ModalCloseButton ---

namespace {
constexpr int kHoverFadeMs = 150;
} // namespace

ModalCloseButton::ModalCloseButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName("desktop-modal-close");
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    // Also fills in the tooltip and accessible name, which would otherwise stay empty until the
    // first push.
    setBackFace(false);
}

void ModalCloseButton::setBackFace(bool back)
{
    // The face decides more than the looks: the sheet's click handler reads it to choose between
    // popping a page and closing.
    back_ = back;
    const AppLocalizations& l10n = appL10n();
    setToolTip(back ? l10n.modalBackTooltip() : l10n.modalCloseTooltip());
    setAccessibleName(toolTip());
    update();
}

void ModalCloseButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    const double d = ModalSheetLook::kLight;
    const QRectF circle((width() - d) / 2, (height() - d) / 2, d, d);
    if (hasFocus()) {
        painter.setPen(QPen(KitRoles::accent(p), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(-2.5, -2.5, 2.5, 2.5));
    }
    painter.setPen(Qt::NoPen);
    const double t = hoverFade_.value();
    if (back_) {
        // The back face shows hovering by blending between two text colours and returns before the
        // red and the cross are drawn.
        painter.setBrush(QColor::fromRgba(lerpRgba(KitRoles::textTertiary(p).rgba(), KitRoles::textSecondary(p).rgba(), t)));
        painter.drawEllipse(circle);
        return;
    }
    painter.setBrush(QColor::fromRgba(ModalSheetLook::kCloseRed));
    painter.drawEllipse(circle);
    // At rest the light is a bare disc; the cross appears as the hover fade rises above 0.
    if (t <= 0) return;
    // The cross scales with the disc: for a d of 12, g is 4 and each arm reaches 4 / 1.6 = 2.5
    // from the centre.
    const double g = 8.0 * d / 12 / 2;
    painter.setPen(QPen(kitFaded(QColor::fromRgba(ModalSheetLook::kCloseGlyph), t), 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = circle.center();
    painter.drawLine(c + QPointF(-g / 1.6, -g / 1.6), c + QPointF(g / 1.6, g / 1.6));
    painter.drawLine(c + QPointF(g / 1.6, -g / 1.6), c + QPointF(-g / 1.6, g / 1.6));
}

void ModalCloseButton::enterEvent(QEnterEvent*)
{
    hoverFade_.animateTo(1.0, kHoverFadeMs, KitCurve::easeOutCubic);
    update();
}

void ModalCloseButton::leaveEvent(QEvent*)
{
    hoverFade_.animateTo(0.0, kHoverFadeMs, KitCurve::easeOutCubic);
    update();
}

// --- ModalChromeActionButton ---

ModalChromeActionButton::ModalChromeActionButton(QIcon icon, QString label, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon))
{
    setToolTip(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    // WA_Hover makes Qt repaint on enter and leave; paintEvent depends on that, as it asks
    // underMouse() and no handler here calls update().
    setAttribute(Qt::WA_Hover);
    setFixedSize(sizeHint());
    // An empty onTap is left unconnected, since calling an empty std::function throws.
    if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap] { onTap(); });
}

void ModalChromeActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int s = ModalSheetLook::kActionIcon;
    const QRect box((width() - s) / 2, (height() - s) / 2, s, s);
    if (!icon_.isNull()) {
        painter.drawPixmap(box, icon_.pixmap(s, underMouse() ? QIcon::Active : QIcon::Normal));
        return;
    }
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(underMouse() ? KitRoles::textPrimary(p) : KitRoles::textSecondary(p), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Without an icon a plus is drawn. QRect's bottom is top + s - 1, so bottom - 1 leaves the
    // same margin as top + 2: for an s of 16 the line runs from 2 to 14.
    painter.drawLine(QPointF(box.center().x() + 0.5, box.top() + 2), QPointF(box.center().x() + 0.5, box.bottom() - 1));
    painter.drawLine(QPointF(box.left() + 2, box.center().y() + 0.5), QPointF(box.right() - 1, box.center().y() + 0.5));
}

// --- DesktopModalSheet ---

namespace {

// The chrome bar's background and bottom line.
class ModalChromeBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const AppPalette& p = AppPaletteContext::palette(this);
        painter.fillRect(rect(), p.tintSubtle());
        painter.fillRect(QRect(0, height() - 1, width(), 1), KitRoles::separator(p));
    }
};

} // namespace

DesktopModalSheet::DesktopModalSheet(QWidget* content, QString title, Options options)
    : options_(options), controller_(new ModalChromeController(std::move(title), this))
{
    setObjectName("desktopModalSheet");
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    chrome_ = new ModalChromeBar(this);
    // The extra unit holds the separator line; layoutChrome centres the buttons in kChromeHeight
    // without it.
    chrome_->setFixedHeight(ModalSheetLook::kChromeHeight + 1);
    auto* titleLabel = new QLabel(chrome_);
    titleLabel->setObjectName("modalTitle");
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setFont(kitFont(AppTextStyles::bodyMedium(), 500));
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    kitTint(titleLabel, KitRoles::textPrimary);
    title_ = titleLabel;
    close_ = new ModalCloseButton(chrome_);
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (close_->backFace() && stack_) stack_->pop();
        else closeWith();
    });
    actionsBox_ = new QWidget(chrome_);
    auto* actionsRow = new QHBoxLayout(actionsBox_);
    actionsRow->setContentsMargins(0, 0, 0, 0);
    actionsRow->setSpacing(0);
    // The bar's children have no layout, so its resize events are watched to place them again.
    chrome_->installEventFilter(this);
    column->addWidget(chrome_);

    // Exactly one of single_ and stack_ is set up here, and later code tests them for null to tell
    // the two kinds of sheet apart.
    if (options_.adaptiveHeight) {
        single_ = content;
        column->addWidget(content, 1);
    } else {
        stack_ = new ModalPageStack(content, this);
        column->addWidget(stack_, 1);
        connect(stack_, &ModalPageStack::depthChanged, this, [this](bool canPop) {
            // Focus is noted before the face changes and given back afterwards, so a keyboard user
            // stays on the button.
            const bool hadFocus = close_->hasFocus();
            close_->setBackFace(canPop);
            if (hadFocus) close_->setFocus();
        });
        SnackHost::install(this);
    }
    connect(controller_, &ModalChromeController::titleChanged, this, &DesktopModalSheet::syncChrome);
    connect(controller_, &ModalChromeController::actionsChanged, this, &DesktopModalSheet::syncChrome);
    // The controller got its title before the signals were connected, so the first sync is made by
    // hand.
    syncChrome();
}

Task<QVariant> DesktopModalSheet::show(QWidget* context, QWidget* content, QString title, Options options)
{
    auto* sheet = new DesktopModalSheet(content, std::move(title), options);
    // The barrier colour comes from the context's palette, as the sheet has no parent yet.
    ModalRoute* route = ModalRoute::open(context, sheet, {.barrier = KitRoles::modalBarrier(AppPaletteContext::palette(context))});
    sheet->route_ = route;
    // Escape shares the back-first path: with one page pushed, the first press returns to the base
    // page and the second closes the sheet.
    route->setEscapeHandler([sheet] { sheet->goBackOrClose(); });
    sheet->close_->setFocus(Qt::OtherFocusReason);
    return route->result();
}

DesktopModalSheet* DesktopModalSheet::of(const QWidget* w)
{
    // The search starts at w itself, so a sheet finds itself; a null w gives null.
    for (const QWidget* at = w; at; at = at->parentWidget()) {
        if (auto* sheet = qobject_cast<DesktopModalSheet*>(const_cast<QWidget*>(at))) return sheet;
    }
    return nullptr;
}

QList<DesktopModalSheet*> DesktopModalSheet::openIn(const QWidget* window)
{
    QList<DesktopModalSheet*> sheets;
    for (ModalRoute* route : ModalRoute::routesOf(window)) {
        if (auto* sheet = qobject_cast<DesktopModalSheet*>(route->content())) sheets.append(sheet);
    }
    return sheets;
}

void DesktopModalSheet::closeWith(QVariant result)
{
    // A sheet that was built without show() has no route, and closing it does nothing.
    if (route_) route_->close(std::move(result));
}

void DesktopModalSheet::goBackOrClose()
{
    if (stack_ && stack_->pop()) return;
    closeWith();
}

QSize DesktopModalSheet::sizeHint() const
{
    const QSize max = desktopModalMaxSize(options_.size);
    if (!options_.adaptiveHeight) return max;
    // Adaptive content is measured at the sheet's full width where its height depends on width. A
    // standard sheet is then 520 wide and as tall as chrome plus content, up to 560.
    const int content = single_ ? (single_->hasHeightForWidth() ? single_->heightForWidth(max.width()) : single_->sizeHint().height()) : 0;
    return {max.width(), std::min(max.height(), chrome_->height() + content)};
}

QSize DesktopModalSheet::maximumSizeHintFor(QSize window) const
{
    // Each dimension is capped separately: 520 by 560 in a 480 by 800 window becomes 480 by 560.
    return sizeHint().boundedTo(window);
}

void DesktopModalSheet::syncChrome()
{
    static_cast<QLabel*>(title_)->setText(controller_->title());
    auto* row = static_cast<QHBoxLayout*>(actionsBox_->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        // Old action widgets are hidden, not deleted, so the same ones can be listed again. Listed
        // widgets must stay alive, because a title change walks the list too.
        if (QWidget* w = item->widget()) w->hide();
        delete item;
    }
    if (const auto& actions = controller_->actions()) {
        for (QWidget* w : *actions) {
            w->setParent(actionsBox_);
            row->addWidget(w);
            w->show();
        }
    }
    layoutChrome();
}

void DesktopModalSheet::layoutChrome()
{
    const int h = ModalSheetLook::kChromeHeight;
    const int gap = ModalSheetLook::kChromeGap;
    close_->move(gap, (h - close_->height()) / 2);
    const QSize actions = actionsBox_->sizeHint();
    actionsBox_->setGeometry(chrome_->width() - gap - actions.width(), (h - actions.height()) / 2, actions.width(), actions.height());
    // Centred on the sheet whatever the buttons; the free width on both sides of the centre.
    const int side = std::max(gap + close_->width(), gap + actions.width()) + gap;
    auto* label = static_cast<QLabel*>(title_);
    const int width = std::max(0, chrome_->width() - 2 * side);
    label->setGeometry(side, 0, width, h);
    // Eliding starts from the controller's full title, not the label's shortened text, so widening
    // the sheet brings the words back.
    label->setText(label->fontMetrics().elidedText(controller_->title(), Qt::ElideRight, width));
}

bool DesktopModalSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == chrome_ && event->type() == QEvent::Resize) layoutChrome();
    // The event is passed on, so the bar still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void DesktopModalSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitRoles::surface(AppPaletteContext::palette(this)));
    painter.drawRoundedRect(rect(), ModalSheetLook::kRadius, ModalSheetLook::kRadius);
}

// The rounded corners clip the pages; the mask changes only with the size.
void DesktopModalSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QPainterPath clip;
    clip.addRoundedRect(rect(), ModalSheetLook::kRadius, ModalSheetLook::kRadius);
    // A region mask either shows or hides a pixel, so its corners have no smoothing of their own;
    // it uses the same radius as paintEvent.
    setMask(QRegion(clip.toFillPolygon().toPolygon()));
}

namespace DesktopModalScope {

DesktopModalSheet* of(const QWidget* w)
{
    DesktopModalSheet* sheet = DesktopModalSheet::of(w);
    // An adaptive sheet counts as no scope, having no stack to push pages on. The search stops at
    // the nearest sheet and does not go on to an outer one.
    return sheet && !sheet->adaptive() ? sheet : nullptr;
}

ModalChromeController* controllerOf(const QWidget* w)
{
    // This is the namespace's of(), so content of an adaptive sheet gets no controller either.
    DesktopModalSheet* sheet = of(w);
    return sheet ? sheet->controller() : nullptr;
}

} // namespace DesktopModalScope
