/*
 * Opens a popup over the anchor's window and turns the user's choice into the result of one
 * awaited task. showDialPicker maps the anchor into window coordinates, creates the overlay and
 * waits for its finished signal or its destruction. The overlay fixes direction and height limit
 * from the full list; a change of the search text then rebuilds the rows and lays out the card
 * again. Layout stores the card's final place in restingCard_, and the entrance animation works
 * relative to it, so the two can overlap. Rows, Esc and clicks outside end in finish, which lets
 * only the first of them through.
 */
#include "app/features/auth/presentation/dial_picker.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kSearchBlock = 48; // the search field with its padding

// Also handed to filterDialCodes as its label function, so the search gets the same localized text
// that the rows show.
QString dialLabel(const DialCode& d)
{
    return d.label(appL10n(), activeAppLocale().languageCode);
}

class DialRow : public QWidget {
public:
    DialRow(const DialCode& code, bool selected, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("dialRow.") + code.code);
        setFixedHeight(kDialRowHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setProperty("selected", selected);
        makeAccessibleControl(this, {.role = QAccessible::ListItem, .name = dialLabel(code) + QLatin1Char(' ') + code.dial,
                                     .press = [this] { onTap_(); }, .selected = [selected] { return selected; }});
        const AppPalette& p = AppPaletteContext::palette(parent);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        auto* name = new QLabel(this);
        QFont nameFont = AppTextStyles::bodyMedium().font();
        if (selected) nameFont.setWeight(QFont::Medium);
        name->setFont(nameFont);
        // The font has to be set first, as the cut is measured with its metrics. The name gets 240
        // - 90 = 150 px and a longer one ends in an ellipsis; the accessible name keeps the full
        // text.
        name->setText(name->fontMetrics().elidedText(dialLabel(code), Qt::ElideRight, kDialPickerWidth - 90));
        name->setStyleSheet(QStringLiteral("color: %1").arg((selected ? p.accent() : p.textPrimary()).name()));
        auto* dial = new QLabel(code.dial, this);
        dial->setFont(AppTextStyles::bodySmall().font());
        dial->setStyleSheet(QStringLiteral("color: %1").arg((selected ? p.accent() : p.textSecondary()).name()));
        row->addWidget(name, 1);
        row->addWidget(dial);
    }

protected:
    // Up and Down walk the rows (Up from the first goes back to the search field).
    void keyPressEvent(QKeyEvent* event) override
    {
        // Focus follows the tab order, which here is creation order, so rebuildRows has to create
        // the rows from top to bottom.
        if (event->key() == Qt::Key_Down) focusNextChild();
        else if (event->key() == Qt::Key_Up) focusPreviousChild();
        else QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse() && !hasFocus()) return;
        QPainter painter(this);
        painter.fillRect(rect(), AppPaletteContext::palette(this).tintSubtle());
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
    }

private:
    std::function<void()> onTap_;
};

} // namespace

// Opens upward only when the space below is less than wanted and also less than the space above.
// In an overlay 600 high, an anchor at y 300 that is 40 high, with 50 codes, has 244 below, 284
// above and wants 1808, so the card goes up with a limit of 284. The limit stays within 160 to 320
// even if the chosen side has less; dialPickerCardRect then shifts the card to fit.
DialPickerPlacement placeDialPicker(const QRect& anchor, int overlayHeight, int codeCount)
{
    const int anchorBottom = anchor.y() + anchor.height();
    const int below = overlayHeight - anchorBottom - kDialPickerGap - kDialPickerMargin;
    const int above = anchor.y() - kDialPickerGap - kDialPickerMargin;
    const int wanted = codeCount * 36 + 8;
    DialPickerPlacement out;
    out.upward = below < wanted && below < above;
    out.maxHeight = std::clamp(out.upward ? above : below, 160, 320);
    return out;
}

// Starts at the anchor's left edge and pulls the card back inside the margins. In an overlay 360
// wide, a 240 px card for an anchor at x 200 would end at 440, past 348, so left becomes 108. The
// outer std::max wins when the card can't keep both margins: left and top then stay at 12.
QRect dialPickerCardRect(const QRect& anchor, const QSize& overlay, const QSize& card, bool upward)
{
    int left = anchor.x();
    if (left + card.width() > overlay.width() - kDialPickerMargin) left = overlay.width() - kDialPickerMargin - card.width();
    left = std::max(kDialPickerMargin, std::min(left, overlay.width() - card.width() - kDialPickerMargin));
    int top = upward ? anchor.y() - kDialPickerGap - card.height() : anchor.y() + anchor.height() + kDialPickerGap;
    top = std::max(kDialPickerMargin, std::min(top, overlay.height() - card.height() - kDialPickerMargin));
    return QRect(QPoint(left, top), card);
}

DialPickerOverlay::DialPickerOverlay(QWidget* window, const QRect& anchor, DialCode current, QList<DialCode> codes)
    : QWidget(window), anchor_(anchor), current_(std::move(current)), codes_(std::move(codes)),
      card_(new QWidget(this)), search_(new QLineEdit(card_)), scroll_(new QScrollArea(card_)), rows_(new QWidget),
      rowsLayout_(new QVBoxLayout(rows_)), entrance_([this] { entranceStep(); })
{
    setObjectName(QStringLiteral("dialPicker"));
    makeAccessibleControl(this, {.role = QAccessible::Dialog, .name = appL10n().authCountrySearchHint(), .keys = false});
    setGeometry(window->rect());
    setFocusPolicy(Qt::StrongFocus);
    // Needs the geometry set above, since it reads height(). It is worked out once from the
    // unfiltered list, so typing can't flip the card to the anchor's other side.
    placement_ = placeDialPicker(anchor_, height(), static_cast<int>(codes_.size()));

    const AppPalette& p = AppPaletteContext::palette(window);
    card_->setObjectName(QStringLiteral("dialPickerCard"));
    card_->setAttribute(Qt::WA_StyledBackground);
    card_->setStyleSheet(QStringLiteral("#dialPickerCard { background: %1; border: 0.5px solid %2; border-radius: 10px; }")
                             .arg(p.surface().name(), p.border().name()));
    auto* shadow = new QGraphicsDropShadowEffect(card_);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 50));
    card_->setGraphicsEffect(shadow);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(4);
    search_->setObjectName(QStringLiteral("dialPickerSearch"));
    search_->setPlaceholderText(appL10n().authCountrySearchHint());
    search_->setAccessibleName(appL10n().authCountrySearchHint());
    search_->setClearButtonEnabled(true);
    search_->setFont(AppTextStyles::bodyMedium().font());
    search_->setStyleSheet(QStringLiteral("QLineEdit { margin: 0 8px; padding: 6px 8px; border-radius: 8px; border: none; "
                                          "background: %1; color: %2; }")
                               .arg(p.desktopControlFill().name(), p.textPrimary().name()));
    search_->installEventFilter(this);
    column->addWidget(search_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    scroll_->setWidget(rows_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The rows take the focus, not the area around them.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    column->addWidget(scroll_);
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildRows(); });
    // Fades in while sliding the last tenth of its height from the anchor's side.
    fade_ = new QGraphicsOpacityEffect(this);
    fade_->setOpacity(0.0);
    setGraphicsEffect(fade_);
    rebuildRows();
    show();
    raise();
    search_->setFocus();
    entrance_.animateTo(1.0, kDialPickerEntranceMs, KitCurve::easeOutCubic);
}

// Called by the tween and after each layout. The card starts a tenth of its height nearer the
// anchor and moves away to restingCard_: for a height of 320 the offset is 32 px at t = 0 and 16
// px at t = 0.5, added to y when opening upward and subtracted otherwise.
void DialPickerOverlay::entranceStep()
{
    const double t = entrance_.value();
    const int lag = static_cast<int>(std::lround((1.0 - t) * 0.1 * restingCard_.height()));
    card_->setGeometry(restingCard_.translated(0, placement_.upward ? lag : -lag));
    if (t < 1.0) {
        if (fade_) fade_->setOpacity(t);
        return;
    }
    // At rest the barrier draws without an offscreen pass.
    if (fade_) setGraphicsEffect(nullptr);
    // setGraphicsEffect has deleted the effect, so the pointer is cleared before later layouts
    // come through here.
    fade_ = nullptr;
}

void DialPickerOverlay::rebuildRows()
{
    shown_ = filterDialCodes(codes_, search_->text(), dialLabel);
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const DialCode& code : shown_) {
        // Selection goes by prefix, so entries that share the current one are all marked. The code
        // is captured by copy, which keeps the row independent of shown_.
        rowsLayout_->addWidget(new DialRow(code, code.dial == current_.dial, [this, code] { finish(code); }, rows_));
    }
    scroll_->setVisible(!shown_.isEmpty());
    layoutCard();
}

// The card shrinks with the matches: 3 rows want 48 + (96 + 4) + 8 = 156 px, no match leaves 56,
// and 20 rows want 700, which is cut to the placement's limit so that the list scrolls.
void DialPickerOverlay::layoutCard()
{
    const int rowsHeight = static_cast<int>(shown_.size()) * kDialRowHeight;
    const int wantedHeight = kSearchBlock + (shown_.isEmpty() ? 0 : rowsHeight + 4) + 8;
    const int cardHeight = std::min({wantedHeight, placement_.maxHeight, height()});
    const QSize size(std::min(kDialPickerWidth, width()), cardHeight);
    restingCard_ = dialPickerCardRect(anchor_, this->size(), size, placement_.upward);
    entranceStep();
}

// done_ is set before hiding and emitting, so anything these set off can't deliver a second
// result. The delete is deferred because the call can come from an event handler of a row, the
// search field or the overlay itself, which has to return first.
void DialPickerOverlay::finish(std::optional<DialCode> picked)
{
    if (done_) return;
    done_ = true;
    hide();
    emit finished(std::move(picked));
    deleteLater();
}

void DialPickerOverlay::mousePressEvent(QMouseEvent* event)
{
    if (!card_->geometry().contains(event->position().toPoint())) finish(std::nullopt);
}

void DialPickerOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool DialPickerOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == search_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        finish(std::nullopt);
        return true;
    }
    // Down from the search field goes to the first row.
    if (watched == search_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
        // With no matches there is no row to focus, but the key is still consumed.
        if (QLayoutItem* first = rowsLayout_->itemAt(0); first && first->widget()) first->widget()->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

Task<std::optional<DialCode>> showDialPicker(QWidget* anchor, DialCode current, QList<DialCode> codes)
{
    if (!anchor || !anchor->window() || !anchor->isVisible()) co_return std::nullopt;
    QWidget* window = anchor->window();
    const QRect rect(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
    Completer<std::optional<DialCode>> done;
    auto* overlay = new DialPickerOverlay(window, rect, std::move(current), std::move(codes));
    QObject::connect(overlay, &DialPickerOverlay::finished, overlay,
                     [done](std::optional<DialCode> picked) mutable { done.complete(std::move(picked)); });
    // A window that goes away takes the overlay with it: no choice.
    QObject::connect(overlay, &QObject::destroyed, [done]() mutable { done.complete(std::nullopt); });
    co_return co_await done.future();
}
