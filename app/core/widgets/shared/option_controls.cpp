/*
 * Builds small controls that report taps through callbacks and leave the new state to their owner.
 * The segmented choice makes one child widget per segment and replaces them all when setSelected()
 * is called; the other controls take their state at construction. In the switch row and the action
 * cell interactive() decides over cursor, hover and tap alike, while a segment is tappable exactly
 * when it holds a callback. The action cell leaves the placing of its icon and text to a helper
 * that measures the wrapped lines.
 */
#include "app/core/widgets/shared/option_controls.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int kSegmentLabelPx = 12;
constexpr int kCellIcon = 18;
constexpr int kCellGap = 8;

// One segment: the whole of it is the tap target.
class SegmentButton : public QWidget {
public:
    // fill_ begins at 1 for a selected segment and at 0 for the others, so a freshly built segment
    // has its final look from the first paint.
    SegmentButton(QString label, bool selected, std::function<void()> onTap)
        : label_(std::move(label)), selected_(selected), onTap_(std::move(onTap)), fill_([this] { update(); }, selected ? 1.0 : 0.0)
    {
        setObjectName("segment");
        setMinimumHeight(28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // An empty callback means the segment cannot be tapped, and the cursor shows it.
        if (onTap_) setCursor(Qt::PointingHandCursor);
        else setCursor(Qt::ArrowCursor);
    }
    bool selected() const { return selected_; }
    bool clickable() const { return static_cast<bool>(onTap_); }

protected:
    void enterEvent(QEnterEvent* e) override
    {
        hovered_ = true;
        update();
        QWidget::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        hovered_ = false;
        update();
        QWidget::leaveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The release has to land inside the segment, so dragging off it before letting go cancels
        // the tap.
        if (e->button() == Qt::LeftButton && onTap_ && rect().contains(e->position().toPoint())) onTap_();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette& p = AppPaletteContext::palette(this);
        // The raised shape uses the tween's value as its opacity. The opacity goes back to 1
        // before the label is drawn, or the text would fade along with the shape.
        if (fill_.value() > 0) {
            painter.setOpacity(fill_.value());
            kitPaintShadow(painter, QRectF(rect()), KitLook::kSegmentRadius, KitLook::kSegmentShadow, {0, 0.5}, 1);
            painter.setPen(Qt::NoPen);
            painter.setBrush(KitRoles::surface(p));
            painter.drawRoundedRect(QRectF(rect()), KitLook::kSegmentRadius, KitLook::kSegmentRadius);
            painter.setOpacity(1);
        }
        QFont f = kitFont(AppTextStyles::bodySmall(), selected_ ? 600 : 400);
        f.setPixelSize(kSegmentLabelPx);
        painter.setFont(f);
        painter.setPen(selected_ || hovered_ ? KitRoles::textPrimary(p) : KitRoles::textSecondary(p));
        // Eight pixels stay free, so in a segment 100 px wide the label is cut at 92 px and, being
        // centred, keeps 4 px on each side.
        painter.drawText(rect(), Qt::AlignCenter, QFontMetrics(f).elidedText(label_, Qt::ElideRight, width() - 8));
    }

private:
    QString label_;
    bool selected_;
    std::function<void()> onTap_;
    bool hovered_ = false;
    KitTween fill_;
};

} // namespace

TriStateSegmented::TriStateSegmented(QList<TriStateSegment> segments, QString selected, std::function<void(QString)> onChanged,
                                     bool disabled, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)), selected_(std::move(selected)), onChanged_(std::move(onChanged)), disabled_(disabled)
{
    setObjectName("triStateSegmented");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(0);
    // The effect fades the track and the child segments together; painter opacity in paintEvent()
    // would reach the track alone. drawnOpacity() repeats the 0.5, so the two numbers have to
    // change together.
    if (disabled_) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.5);
        setGraphicsEffect(effect);
    }
    sync();
}

// A value that no segment carries is accepted and leaves every segment unselected.
void TriStateSegmented::setSelected(QString selected)
{
    selected_ = std::move(selected);
    sync();
}

// Replaces all segment widgets to match selected_. Pointers taken from segments() before this call
// must not be used after it.
void TriStateSegmented::sync()
{
    // The call may come from inside a segment's own mouseReleaseEvent: the tap runs onChanged_,
    // and the owner may answer with setSelected(). An immediate delete would destroy the widget
    // while its handler is still running.
    for (QWidget* w : segmentWidgets_) w->deleteLater();
    segmentWidgets_.clear();
    for (const TriStateSegment& s : segments_) {
        const bool isOn = s.value == selected_;
        std::function<void()> tap;
        // A tap on the current choice does nothing, as that segment gets no callback. With
        // segments a, b and c and b selected, only a and c can be tapped, and in a disabled
        // control none can.
        if (!disabled_ && !isOn && onChanged_) {
            tap = [this, value = s.value] { onChanged_(value); };
        }
        auto* w = new SegmentButton(s.label, isOn, std::move(tap));
        layout()->addWidget(w);
        segmentWidgets_.append(w);
    }
}

// The index must lie within segments(). The cast holds because sync() puts nothing but
// SegmentButton objects into the list.
bool TriStateSegmented::isSelected(int index) const
{
    return static_cast<SegmentButton*>(segmentWidgets_.at(index))->selected();
}

bool TriStateSegmented::clickable(int index) const
{
    return static_cast<SegmentButton*>(segmentWidgets_.at(index))->clickable();
}

// Paints the track behind the segments; it stays visible around them through the layout's 4 px
// margins.
void TriStateSegmented::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitRoles::mutedFill(AppPaletteContext::palette(this)));
    painter.drawRoundedRect(QRectF(rect()), KitLook::kSegmentTrackRadius, KitLook::kSegmentTrackRadius);
}

AudienceToggleRow::AudienceToggleRow(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName("audienceToggleRow");
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(options_.padding);
    row->setSpacing(12);
    auto* label = new QLabel(options_.label);
    label->setFont(kitFont(AppTextStyles::bodyMedium()));
    kitTint(label, KitRoles::textPrimary);
    row->addWidget(label, 1);
    std::function<void(bool)> onChanged;
    // A disabled or busy row gives its switch an empty callback, so neither the switch nor a click
    // on the row can report a change.
    if (interactive()) onChanged = options_.onChanged;
    switch_ = new AppSwitch(options_.value, onChanged, options_.busy);
    if (options_.compact) switch_->setFixedSize(qRound(KitLook::kSwitchWidth * 0.8), qRound(KitLook::kSwitchHeight * 0.8));
    row->addWidget(switch_, 0, Qt::AlignRight | Qt::AlignVCenter);
    highlight_ = new DesktopRowHighlight(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(highlight_);
    if (interactive()) setCursor(Qt::PointingHandCursor);
    else setCursor(Qt::ArrowCursor);
    setAccessibleDescription(options_.value ? "on" : "off");
}

void AudienceToggleRow::enterEvent(QEnterEvent* event)
{
    // Set from interactive(), so a disabled or busy row stays plain under the pointer.
    highlight_->setHighlighted(interactive());
    QWidget::enterEvent(event);
}

void AudienceToggleRow::leaveEvent(QEvent* event)
{
    highlight_->setHighlighted(false);
    QWidget::leaveEvent(event);
}

// Lets a click on the row outside the switch act like the switch. It reports the opposite of
// options_.value, so a row built with false reports true, and it leaves the stored value as it is.
void AudienceToggleRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && interactive() && options_.onChanged && rect().contains(event->position().toPoint())) {
        options_.onChanged(!options_.value);
        return;
    }
    // The base class ignores the event, which lets it travel on to the parent widget.
    QWidget::mouseReleaseEvent(event);
}

SelectableOptionRow::SelectableOptionRow(QString label, bool selected, std::function<void()> onTap, bool compact, QWidget* parent)
    : QWidget(parent), selected_(selected)
{
    setObjectName("selectableOptionRow");
    setAccessibleName(label);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    const int v = compact ? 12 : 16;
    row->setContentsMargins(16, v, 16, v);
    auto* text = new QLabel(label);
    text->setFont(kitFont(compact ? AppTextStyles::bodyMedium() : AppTextStyles::bodyLarge()));
    kitTint(text, KitRoles::textPrimary);
    row->addWidget(text, 1);
    check_ = new QLabel(QStringLiteral("✓"));
    QFont checkFont = kitFont(AppTextStyles::bodyLarge(), 700);
    checkFont.setPixelSize(compact ? 16 : 20);
    check_->setFont(checkFont);
    kitTint(check_, KitRoles::accent);
    // The mark is created in both states and only hidden when unselected, so showsCheck() has a
    // label to ask.
    check_->setVisible(selected);
    row->addWidget(check_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new DesktopRowInk(content, {.onTap = std::move(onTap)}));
}

// isHidden() reads the label's own flag. isVisible() would be false for as long as the row itself
// is not on screen, even with the mark set.
bool SelectableOptionRow::showsCheck() const
{
    return !check_->isHidden();
}

OptionRowSeparator::OptionRowSeparator(int indent, QWidget* parent) : QWidget(parent), indent_(indent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OptionRowSeparator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The half-pixel bar is centred in the 1 px height, with 0.25 above and below. An indent of 16
    // in a width of 300 gives a bar 284 wide that reaches the right edge.
    painter.fillRect(QRectF(indent_, 0.25, width() - indent_, 0.5), KitRoles::divider(AppPaletteContext::palette(this)));
}

// Takes the icon over as a child and forces it to the fixed cell size. There is no layout here:
// place() sets the position of both children.
CenteredIconLabel::CenteredIconLabel(QWidget* icon, QString text, QFont font, KitRole color, QWidget* parent)
    : QWidget(parent), icon_(icon), label_(new QLabel(std::move(text), this))
{
    icon_->setParent(this);
    icon_->setFixedSize(kCellIcon, kCellIcon);
    label_->setFont(font);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignCenter);
    kitTint(label_, color);
    setMinimumHeight(kCellIcon);
}

// A new text changes the width of the block without a resize having to follow, so the children are
// placed again at once.
void CenteredIconLabel::setText(const QString& text)
{
    label_->setText(text);
    place();
}

// Breaks the text into lines the way the wrapping label does and measures the widest. With 200
// available, the text gets 200 - 18 - 8 = 174; if the widest line measures 90.3, the result is 91.
// Less than 26 available leaves no room and gives 0.
int CenteredIconLabel::labelWidthFor(int available) const
{
    const int room = std::max(0, available - kCellIcon - kCellGap);
    QTextLayout layout(label_->text(), label_->font());
    layout.beginLayout();
    double widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    // Rounded up, since a label narrower than its widest line by a fraction would wrap once more.
    // The cap keeps the rounding from going past the room.
    return std::min(room, static_cast<int>(std::ceil(widest)));
}

void CenteredIconLabel::resizeEvent(QResizeEvent* event)
{
    place();
    QWidget::resizeEvent(event);
}

// Centres icon, gap and label as one block. For a width of 200 and a label of 91 the block is 18 +
// 8 + 91 = 117 wide, the icon starts at (200 - 117) / 2 = 41 and the label at 67.
void CenteredIconLabel::place()
{
    const int lw = labelWidthFor(width());
    const int lh = label_->heightForWidth(lw);
    const int block = kCellIcon + kCellGap + lw;
    const int left = (width() - block) / 2;
    const int h = std::max(kCellIcon, lh);
    // Asks the surrounding layout for the height of the wrapped text. If the widget grows,
    // resizeEvent() runs this again, and with an unchanged width it arrives at the same minimum,
    // so the exchange settles.
    setMinimumHeight(h);
    icon_->move(left, (height() - kCellIcon) / 2);
    label_->setGeometry(left + kCellIcon + kCellGap, (height() - lh) / 2, lw, lh);
}

DangerActionCell::DangerActionCell(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName("dangerActionCell");
    QWidget* icon = nullptr;
    // The icon widget is chosen once, here: a spinner while busy, otherwise a label that stays
    // empty when the icon is null.
    if (options_.busy) {
        auto* spinner = new AppLoadingView(kCellIcon);
        spinner->setRole(KitRoles::danger);
        icon = spinner;
    } else {
        auto* glyph = new QLabel;
        glyph->setObjectName("dangerIcon");
        if (!options_.icon.isNull()) glyph->setPixmap(options_.icon.pixmap(kCellIcon, kCellIcon));
        icon = glyph;
    }
    // While busy, a missing busyLabel falls back to the normal label.
    const QString text = options_.busy ? options_.busyLabel.value_or(options_.label) : options_.label;
    body_ = new CenteredIconLabel(icon, text, kitFont(AppTextStyles::bodyMedium(), 500), KitRoles::danger);
    auto* column = new QVBoxLayout(this);
    // paintEvent() insets its box by the same kRowInsetH, so the content stays within the painted
    // card.
    column->setContentsMargins(options_.inset ? KitLook::kRowInsetH : 0, 12, options_.inset ? KitLook::kRowInsetH : 0, 12);
    column->addWidget(body_);
    if (interactive()) setCursor(Qt::PointingHandCursor);
}

// Answers from the widget really in place, not from options_.busy.
bool DangerActionCell::showsSpinner() const
{
    return qobject_cast<AppLoadingView*>(body_->icon()) != nullptr;
}

// A plain cell fills its whole width with square corners, an inset one draws a rounded card. The
// hover tint goes over the surface with the same box and radius, so their edges meet.
void DangerActionCell::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const AppPalette& p = AppPaletteContext::palette(this);
    const QRectF box = options_.inset ? QRectF(rect()).adjusted(KitLook::kRowInsetH, 0, -KitLook::kRowInsetH, 0) : QRectF(rect());
    const double r = options_.inset ? KitLook::kRowRadius : 0;
    painter.setBrush(KitRoles::surface(p));
    painter.drawRoundedRect(box, r, r);
    // hovered_ is kept up to date for a busy cell too; this test is what holds the tint back.
    if (hovered_ && interactive()) {
        painter.setBrush(KitRoles::rowHighlight(p));
        painter.drawRoundedRect(box, r, r);
    }
}

void DangerActionCell::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void DangerActionCell::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void DangerActionCell::mouseReleaseEvent(QMouseEvent* event)
{
    // interactive() includes the check that onTap is set, so the call below cannot meet an empty
    // function.
    if (event->button() == Qt::LeftButton && interactive() && rect().contains(event->position().toPoint())) {
        options_.onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
