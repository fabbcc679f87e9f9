/*
 * Builds the rows, cards and frames of settings panels from a few shared helpers. Most rows
 * assemble a content widget of labels and glyphs, wrap it in an ink that handles hover and taps,
 * and fill themselves with that ink. Rows hold the values they were built with: a toggle or a menu
 * choice only calls the owner's callback, and the new value shows once the owner builds the row
 * again. Copy rows are the exception, as they rebuild their content around a short acknowledgement
 * after the clipboard write succeeds. Colours are looked up from the palette at paint time in the
 * painted parts.
 */
#include "app/core/widgets/desktop/settings_panel_kit.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/desktop/desktop_row_ink.h"
#include "app/core/widgets/shared/accessible_control.h"
#include "app/core/widgets/shared/app_switch.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/core/widgets/shared/unread_badge.h"
#include "platform/async/fire_and_forget.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Plain text format keeps QLabel from interpreting a title or value that happens to contain
// markup.
QLabel* panelKitLabel(const QString& text, QFont font, KitRole role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    kitTint(label, role);
    return label;
}

QHBoxLayout* panelKitRowLayout(QWidget* content)
{
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(PanelLook::kRowPaddingH, PanelLook::kRowPaddingV, PanelLook::kRowPaddingH,
                            PanelLook::kRowPaddingV);
    // The gaps differ from row to row, so each row adds its own with addSpacing().
    row->setSpacing(0);
    return row;
}

// Title and, when given, the subtitle 2 below it.
QWidget* panelKitTitleBlock(const QString& title, const QString& subtitle, KitRole titleRole, QLabel** titleOut,
                            QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* t = panelKitLabel(title, kitFont(AppTextStyles::bodyMedium()), titleRole, block);
    column->addWidget(t);
    if (!subtitle.isEmpty()) {
        auto* s = panelKitLabel(subtitle, kitFont(AppTextStyles::bodySmall()), KitRoles::textSecondary, block);
        s->setWordWrap(true);
        column->addWidget(s);
    }
    if (titleOut) *titleOut = t;
    return block;
}

// What a row shows in words: its labels' texts in order.
QString panelKitShownText(const QWidget* content)
{
    QStringList texts;
    // Tests isHidden(), not isVisible(): this runs while the row is being built, when nothing is
    // on screen yet and isVisible() would be false for every label. Labels that hold only a pixmap
    // have no text and drop out.
    for (const QLabel* label : content->findChildren<QLabel*>())
        if (!label->isHidden() && !label->text().trimmed().isEmpty()) texts << labelShownText(label);
    return texts.join(QStringLiteral(", "));
}

// The panel kit's ink: the hover fill floats inside the card; no action, no reaction. A row
// with an action, or one that reads a state (access.selected), is a control for the keyboard
// and screen readers: a button named by what it shows unless access gives its role and name.
DesktopRowInk* panelKitInk(QWidget* content, std::function<void()> action, QWidget* parent, AccessibleControlOptions access = {})
{
    // The action is copied here, not moved, because it's tested and handed on again below.
    auto* ink = new DesktopRowInk(content, {.onTap = action}, parent);
    ink->setFocusPolicy(Qt::NoFocus);
    // A row with nothing to do and no state to read stops here, out of the Tab order. A busy
    // toggle row has no action but does pass selected, so it still goes on and is read with its
    // state.
    if (!action && !access.selected) return ink;
    if (access.name.isEmpty()) access.name = panelKitShownText(content);
    access.press = std::move(action);
    makeAccessibleControl(ink, std::move(access));
    return ink;
}

void panelKitFill(QWidget* self, QWidget* ink)
{
    auto* layout = new QVBoxLayout(self);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ink);
}

QFont panelKitMonospace(QFont font)
{
    // Only the family changes; size and weight stay those of the given font.
    font.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    return font;
}

} // namespace

// --- glyphs ---

PanelGlyph::PanelGlyph(PanelGlyphKind kind, QColor (*role)(const AppPalette&), int size, QWidget* parent)
    : QWidget(parent), kind_(kind), role_(role)
{
    setFixedSize(size, size);
    // Clicks on the glyph go to the row beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanelGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates are fractions of the width, so one drawing serves each size. The widget is
    // square, which is why the height isn't needed.
    const double s = width();
    // The stroke grows with the glyph but not below 1.2: size 20 gives about 1.67, while size 12
    // would give 1.0 and is raised to 1.2.
    QPen pen(role_(AppPaletteContext::palette(this)), std::max(1.2, s / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (kind_) {
    case PanelGlyphKind::copy:
        // The front sheet is a full outline; of the one behind only the top and left edges are
        // drawn, as the rest would be covered.
        painter.drawRoundedRect(QRectF(s * 0.34, s * 0.34, s * 0.5, s * 0.5), s * 0.08, s * 0.08);
        painter.drawPolyline(QPolygonF({QPointF(s * 0.66, s * 0.2), QPointF(s * 0.16, s * 0.2),
                                        QPointF(s * 0.16, s * 0.66)}));
        break;
    case PanelGlyphKind::check:
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.2, s * 0.52), QPointF(s * 0.42, s * 0.72), QPointF(s * 0.8, s * 0.3)}));
        break;
    case PanelGlyphKind::chevronRight:
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.4, s * 0.25), QPointF(s * 0.65, s * 0.5), QPointF(s * 0.4, s * 0.75)}));
        break;
    case PanelGlyphKind::unfold:
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.32, s * 0.4), QPointF(s * 0.5, s * 0.24), QPointF(s * 0.68, s * 0.4)}));
        painter.drawPolyline(
            QPolygonF({QPointF(s * 0.32, s * 0.6), QPointF(s * 0.5, s * 0.76), QPointF(s * 0.68, s * 0.6)}));
        break;
    case PanelGlyphKind::info:
        painter.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        painter.drawLine(QPointF(s * 0.5, s * 0.46), QPointF(s * 0.5, s * 0.7));
        // With the round cap a single point comes out as a dot as wide as the pen.
        painter.drawPoint(QPointF(s * 0.5, s * 0.32));
        break;
    }
}

CopyAckGlyph::CopyAckGlyph(bool acknowledged, int size, QWidget* parent)
    : PanelGlyph(acknowledged ? PanelGlyphKind::check : PanelGlyphKind::copy,
                 acknowledged ? &CopyAckGlyph::checkColor : KitRoles::textTertiary, size, parent)
{
}

// Ignores the palette, so the check has the same colour in each theme. The parameter is there
// because PanelGlyph takes a role function of this signature.
QColor CopyAckGlyph::checkColor(const AppPalette&) { return QColor::fromRgba(KitLook::kAckCheck); }

// --- scaffold, header, titles, cards ---

PanelScaffold::PanelScaffold(QWidget* header, QList<QWidget*> children, QWidget* bottomAction, QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    scroll_ = new QScrollArea(this);
    // Its rows are the Tab stops; the area follows the focus.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, so rows adapt to the panel instead of scrolling
    // sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll_);
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    if (header) {
        column->addWidget(header);
        // The column already puts its own spacing of 8 between the header and the first child, so
        // only the difference is added and the gap comes to kHeaderGap in total.
        column->addSpacing(PanelLook::kHeaderGap - column->spacing());
    }
    for (QWidget* child : children) column->addWidget(child);
    // Takes the spare height when the rows don't fill the panel, so they stay at the top instead
    // of spreading out.
    column->addStretch(1);
    // The scroll area takes ownership of the body. QScrollArea needs the body's layout to be in
    // place before this call.
    scroll_->setWidget(body);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_, 1);
    if (bottomAction) {
        // Added to the outer column, not the scrolled body, so it stays at the bottom while the
        // rows scroll.
        bottomBar_ = new DesktopModalFooter(bottomAction, {}, this);
        bottomBar_->setObjectName(QStringLiteral("panel-bottom-bar"));
        outer->addWidget(bottomBar_);
    }
}

void PanelScaffold::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KitRoles::pageBackground(AppPaletteContext::palette(this)));
}

PanelHeader::PanelHeader(QString title, QWidget* trailing, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(PanelLook::kHeaderGap);
    auto* label = panelKitLabel(title, kitFont(AppTextStyles::titleMedium(), 600), KitRoles::textPrimary, this);
    // Ignored drops the text's width from the layout, so a long title is cut off instead of
    // widening the panel or pushing the trailing widget out.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
}

PanelSectionTitle::PanelSectionTitle(QString text, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(PanelLook::kSectionIndent, 0, 0, 0);
    label_ = panelKitLabel(text, kitFont(AppTextStyles::bodySmall(), 600), KitRoles::textSecondary, this);
    row->addWidget(label_);
}

QString PanelSectionTitle::text() const { return label_->text(); }

PanelCard::PanelCard(QList<QWidget*> children, bool filled, QWidget* parent) : QWidget(parent), filled_(filled)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget* child : children) column->addWidget(child);
}

// The mask clips child widgets too, which painting a rounded background alone would not do. It is
// computed from the current size, so it has to be renewed on each resize.
void PanelCard::resizeEvent(QResizeEvent*)
{
    // Hover fills stay inside the rounded corners.
    if (!filled_) return clearMask();
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), PanelLook::kCardRadius, PanelLook::kCardRadius);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void PanelCard::paintEvent(QPaintEvent*)
{
    // An unfilled card only stacks its children; it has no background, border or mask.
    if (!filled_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.setPen(QPen(KitRoles::divider(p), PanelLook::kBorder));
    painter.setBrush(KitRoles::surface(p));
    const double half = PanelLook::kBorder / 2;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), PanelLook::kCardRadius,
                            PanelLook::kCardRadius);
}

PanelRowDivider::PanelRowDivider(int indent, QWidget* parent) : QWidget(parent), indent_(indent)
{
    setFixedHeight(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanelRowDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(QPen(KitRoles::divider(AppPaletteContext::palette(this)), PanelLook::kBorder));
    // Runs through the middle of the widget's single pixel of height, from the indent to the right
    // edge.
    painter.drawLine(QPointF(indent_, 0.5), QPointF(width(), 0.5));
}

// --- information row ---

PanelInfoRow::PanelInfoRow(PanelInfoRowOptions options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    // Whether copyText is set picks the kind of row. Without it the content is built once and taps
    // go to onTap; with it onTap is not used.
    if (!options_.copyText) {
        ink_ = panelKitInk(build(false), options_.onTap, this);
        panelKitFill(this, ink_);
        return;
    }
    // A copy row: the ink is rebuilt with the glyph on every acknowledgement change.
    swap_ = new AckSwap([this](bool acknowledged, std::function<void()>) -> QWidget* {
        std::function<void()> action;
        // An empty copy text leaves the action unset: the row still shows the copy glyph but
        // doesn't react to a tap.
        if (!options_.copyText->isEmpty()) action = [this] { copy(); };
        // ink_, like value_ in build(), is overwritten by each rebuild and points to the latest
        // content.
        ink_ = panelKitInk(build(acknowledged), std::move(action), nullptr);
        return ink_;
    }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(swap_);
}

// Runs once for a plain row and again for each acknowledgement change of a copy row, so it takes
// all it shows from options_ and must leave them intact.
QWidget* PanelInfoRow::build(bool acknowledged)
{
    auto* content = new QWidget;
    auto* row = panelKitRowLayout(content);
    row->addWidget(panelKitLabel(options_.label, kitFont(AppTextStyles::bodySmall()), KitRoles::textSecondary, content));
    row->addSpacing(PanelLook::kLabelGap);
    QFont valueFont = kitFont(AppTextStyles::bodyMedium());
    if (options_.monospace) valueFont = panelKitMonospace(valueFont);
    value_ = new QLabel(content);
    value_->setTextFormat(Qt::PlainText);
    value_->setFont(valueFont);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value_->setText(options_.value);
    // The value's label ignores its text width and may be cut off; the tooltip still gives the
    // whole value.
    value_->setToolTip(options_.value);
    // A given colour is written into the label's palette and used as it is, in place of the themed
    // text role.
    if (options_.valueColor) {
        QPalette pal = value_->palette();
        pal.setColor(QPalette::WindowText, *options_.valueColor);
        value_->setPalette(pal);
    } else {
        kitTint(value_, KitRoles::textPrimary);
    }
    row->addWidget(value_, 1);
    // At most one trailing widget: the copy glyph wins over an icon if both are given.
    QWidget* trailing = nullptr;
    if (options_.copyText) {
        trailing = new CopyAckGlyph(acknowledged, PanelLook::kGlyphSize, content);
        trailing->setObjectName(acknowledged ? QStringLiteral("panel-copy-check") : QStringLiteral("panel-copy-glyph"));
    } else if (!options_.icon.isNull()) {
        auto* icon = new QLabel(content);
        icon->setPixmap(options_.icon.pixmap(PanelLook::kGlyphSize, PanelLook::kGlyphSize));
        trailing = icon;
    }
    if (trailing) {
        row->addSpacing(PanelLook::kTrailingGap);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return content;
}

// Needs copyText to be set, which holds for the copy action built in the constructor. The swap and
// the text are passed as parameters, not captured, so the coroutine keeps its own copies while it
// is suspended and doesn't depend on the row.
void PanelInfoRow::copy()
{
    // Acknowledged only once the text is really on the clipboard.
    fireAndForget("panel.copy", [](QPointer<AckSwap> swap, QString text) -> Task<void> {
        if (!swap) co_return;
        const bool copied = co_await copyTextResiliently(swap, std::move(text));
        // The row may have been destroyed during the wait, in which case the QPointer is null and
        // nothing is triggered.
        if (copied && swap) swap->trigger();
    }(swap_, *options_.copyText));
}

bool PanelInfoRow::acknowledged() const { return swap_ && swap_->acknowledged(); }

QString PanelInfoRow::valueText() const { return value_ ? value_->text() : QString(); }

// --- action and switch rows ---

QLabel* panelRowIcon(const QIcon& icon, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("panel-row-icon"));
    // The fixed box gives icons of different shapes the same width, so the titles beside them
    // start at the same place.
    label->setFixedSize(PanelLook::kIconBox, PanelLook::kIconBox);
    label->setAlignment(Qt::AlignCenter);
    kitIconLabel(label, icon, PanelLook::kGlyphSize);
    return label;
}

PanelActionRow::PanelActionRow(PanelActionRowOptions options, QWidget* parent) : QWidget(parent)
{
    auto* content = new QWidget;
    auto* row = panelKitRowLayout(content);
    if (!options.icon.isNull()) {
        row->addWidget(panelRowIcon(options.icon, content));
        row->addSpacing(PanelLook::kIconGap);
    }
    row->addWidget(panelKitTitleBlock(options.title, options.subtitle,
                                      options.danger ? KitRoles::danger : KitRoles::textPrimary, &title_, content),
                   1);
    if (options.showChevron) {
        row->addSpacing(PanelLook::kTrailingGap);
        row->addWidget(new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary, PanelLook::kGlyphSize,
                                      content));
    }
    // With an explicit name the row is announced by its title alone; otherwise panelKitInk would
    // join the subtitle to it.
    ink_ = panelKitInk(content, std::move(options.onTap), this, {.name = options.title});
    // Covers a row without an action, for which panelKitInk returns before it sets a name.
    ink_->setAccessibleName(options.title);
    panelKitFill(this, ink_);
}

PanelToggleRow::PanelToggleRow(PanelToggleRowOptions options, QWidget* parent) : QWidget(parent)
{
    auto* content = new QWidget;
    auto* row = panelKitRowLayout(content);
    row->addWidget(panelKitTitleBlock(options.title, options.subtitle, KitRoles::textPrimary, nullptr, content), 1);
    row->addSpacing(PanelLook::kIconGap);
    // Both the switch and the row's tap need the callback, so each gets a copy.
    std::function<void(bool)> changed = options.onChanged;
    // While busy neither the row nor the switch takes input.
    switch_ = new AppSwitch(options.value, options.busy ? std::function<void(bool)>() : changed, options.busy, content);
    switch_->setScale(PanelLook::kSwitchScale);
    row->addWidget(switch_, 0, Qt::AlignRight | Qt::AlignVCenter);
    std::function<void()> tap;
    // The value is fixed when the row is built. With value false each tap sends true, until the
    // owner builds the row again with the new value.
    if (!options.busy && changed) tap = [changed, value = options.value] { changed(!value); };
    // Read as the title with the switch's state; Space on the row flips it.
    ink_ = panelKitInk(content, std::move(tap), this,
                       {.role = QAccessible::CheckBox, .name = options.title, .selected = [value = options.value] { return value; }});
    // One Tab stop for the row: the switch in it is read with the same title.
    switch_->setAccessibleName(options.title);
    switch_->setFocusPolicy(Qt::NoFocus);
    panelKitFill(this, ink_);
}

// --- pop-up row ---

PanelPopupButton::PanelPopupButton(QString label, bool muted, bool monospace, int width, QWidget* parent)
    : QWidget(parent), muted_(muted)
{
    setFixedSize(width, PanelLook::kPopupButtonHeight);
    // The button is only a picture of one: the click falls through to the row around it, which
    // opens the menu, so the whole row is the target.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 6, 0);
    row->setSpacing(4);
    QFont font = kitFont(AppTextStyles::bodySmall(), muted ? 500 : 600);
    if (monospace) font = panelKitMonospace(font);
    label_ = panelKitLabel(label, font, muted ? KitRoles::textSecondary : KitRoles::textPrimary, this);
    // The button has a fixed width, so a long label is cut off and the unfold glyph keeps its
    // place.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label_, 1);
    row->addWidget(new PanelGlyph(PanelGlyphKind::unfold, KitRoles::textTertiary,
                                  PanelLook::kGlyphSize, this));
}

void PanelPopupButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.setPen(QPen(KitRoles::divider(p), PanelLook::kBorder));
    painter.setBrush(KitRoles::surface(p));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), PanelLook::kPopupButtonRadius,
                            PanelLook::kPopupButtonRadius);
}

// A disabled row differs in two ways: its content is faded and its ink gets no action, so it
// neither reacts nor counts as a control.
PanelPopupShell::PanelPopupShell(QString label, QWidget* trailing, std::function<void()> onTap, bool disabled,
                                 QWidget* parent)
    : QWidget(parent), disabled_(disabled)
{
    auto* content = new QWidget;
    auto* row = panelKitRowLayout(content);
    auto* name = panelKitLabel(label, kitFont(AppTextStyles::bodyMedium()), KitRoles::textPrimary, content);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(name, 1);
    row->addSpacing(PanelLook::kIconGap);
    // The layout takes the trailing widget over as a child of the content, so a caller can create
    // it without a parent.
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
    if (disabled_) {
        auto* fade = new QGraphicsOpacityEffect(content);
        fade->setOpacity(PanelLook::kDisabledOpacity);
        content->setGraphicsEffect(fade);
    }
    ink_ = panelKitInk(content, disabled_ ? std::function<void()>() : std::move(onTap), this);
    panelKitFill(this, ink_);
}

// The fade is set on the content inside the ink, not on this widget, so it's looked up there. An
// enabled row has no effect and reads as 1.0.
double PanelPopupShell::contentOpacity() const
{
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(ink_->child()->graphicsEffect());
    return fade ? fade->opacity() : 1.0;
}

// Returns the first option with this value. A value that matches no option is shown as it is, so
// the button isn't left blank.
QString panelPopupCurrentLabel(const QList<PanelPopupOption>& options, const QString& value)
{
    for (const PanelPopupOption& option : options)
        if (option.value == value) return option.label;
    return value;
}

PanelPopupRow::PanelPopupRow(PanelPopupRowOptions options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    const QString current = panelPopupCurrentLabel(options_.options, options_.value);
    button_ = new PanelPopupButton(current, options_.muted, false, options_.buttonWidth);
    button_->setObjectName(QStringLiteral("panel-popup-button"));
    shell_ = new PanelPopupShell(options_.label, button_, [this] { open(); }, options_.disabled, this);
    shell_->setAccessibleName(options_.label);
    // The label is the row's name and the current choice its description, so a screen reader can
    // give both.
    shell_->setAccessibleDescription(current);
    panelKitFill(this, shell_);
}

void PanelPopupRow::open()
{
    // The menu is placed by the button's position on screen, so there's nothing to anchor it to
    // while the button isn't visible.
    if (options_.disabled || !button_ || !button_->isVisible()) return;
    // The button's bottom left corner in global coordinates, so the menu opens right beneath it.
    const QPointF anchor = button_->mapToGlobal(QPointF(0, button_->height()));
    QList<ContextMenuItem> items;
    // Each item carries its own copies of the callback and the value, not a pointer to this row,
    // so a choice doesn't rely on the row still existing.
    for (const PanelPopupOption& option : options_.options) {
        const bool current = option.value == options_.value;
        ContextMenuItem item{.label = option.label, .checked = current};
        // The current choice only closes the menu; the owner rebuilds the row with a new value.
        if (!current && options_.onChanged)
            item.onTap = [changed = options_.onChanged, value = option.value] { changed(value); };
        items << item;
    }
    // Returns without waiting for a choice; the result arrives through the chosen item's onTap.
    fireAndForget("panel.popup", showDesktopContextMenu(this, anchor, std::move(items), {.alignLeft = true}));
}

// --- editable row ---

PanelEditableRow::PanelEditableRow(QString label, QString text, QString hint, int maxLines, std::optional<int> maxLength,
                                   QWidget* parent)
    : QWidget(parent), maxLength_(maxLength)
{
    auto* column = new QVBoxLayout(this);
    // There is no ink around this row, so kRowInsetH is added to the side padding here.
    column->setContentsMargins(PanelLook::kRowPaddingH + KitLook::kRowInsetH, PanelLook::kRowPaddingV,
                               PanelLook::kRowPaddingH + KitLook::kRowInsetH, PanelLook::kRowPaddingV);
    column->setSpacing(4);
    column->addWidget(panelKitLabel(label, kitFont(AppTextStyles::bodySmall()), KitRoles::textSecondary, this));
    const QFont font = kitFont(AppTextStyles::bodyMedium());
    const QString frameless = QStringLiteral("border: none; background: transparent;");
    // Exactly one of single_ and multi_ is created, and text() and field() rely on that. A
    // maxLines of 0 or less also gives the single-line field.
    if (maxLines <= 1) {
        single_ = new QLineEdit(text, this);
        single_->setFrame(false);
        single_->setStyleSheet(frameless);
        single_->setPlaceholderText(hint);
        single_->setAccessibleName(label);
        single_->setFont(font);
        // QLineEdit enforces a limit itself. QPlainTextEdit has no such setting, which is why the
        // other branch trims by hand.
        if (maxLength) single_->setMaxLength(*maxLength);
        column->addWidget(single_);
        return;
    }
    multi_ = new QPlainTextEdit(text, this);
    multi_->setFrameShape(QFrame::NoFrame);
    multi_->setStyleSheet(frameless);
    multi_->setPlaceholderText(hint);
    multi_->setAccessibleName(label);
    multi_->setFont(font);
    // Fixed at maxLines lines plus 8 for the editor's own margins: with a line spacing of 20 and 3
    // lines that is 68. Longer text scrolls inside.
    multi_->setFixedHeight(multi_->fontMetrics().lineSpacing() * maxLines + 8);
    if (maxLength) {
        // Typing or pasting beyond the limit leaves the text at the limit.
        connect(multi_, &QPlainTextEdit::textChanged, this, [this] {
            const QString now = multi_->toPlainText();
            if (now.size() <= *maxLength_) return;
            // setPlainText() would emit textChanged again and re-enter this handler.
            QSignalBlocker block(multi_);
            // With a limit of 5, "abcdefg" becomes "abcde". Replacing the text puts the cursor at
            // the start, so it's then moved to the end, where typing can go on.
            multi_->setPlainText(now.left(*maxLength_));
            multi_->moveCursor(QTextCursor::End);
        });
    }
    column->addWidget(multi_);
}

QString PanelEditableRow::text() const { return single_ ? single_->text() : multi_->toPlainText(); }

QWidget* PanelEditableRow::field() const { return single_ ? static_cast<QWidget*>(single_) : multi_; }

// --- information value row, menu row, section card ---

InfoValueRow::InfoValueRow(InfoValueRowOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), valueWidget_(options_.valueWidget)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (options_.copyText) {
        // The row handles the mouse itself, so the builder has no use for the callback it is
        // offered and only the content is swapped.
        swap_ = new AckSwap([this](bool acknowledged, std::function<void()>) { return build(acknowledged); }, this);
        layout->addWidget(swap_);
    } else {
        layout->addWidget(build(false));
    }
    if (interactive()) setCursor(Qt::PointingHandCursor);
}

QWidget* InfoValueRow::build(bool acknowledged)
{
    auto* content = new QWidget;
    // This covers the content's children too, a given value widget included, so all presses reach
    // the row's own mouse handlers.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(0);
    // With several lines allowed, the label and the glyph line up with the top of the value
    // instead of its middle.
    const Qt::Alignment vertical = options_.maxLines < 2 ? Qt::AlignVCenter : Qt::AlignTop;
    row->addWidget(panelKitLabel(options_.label, kitFont(AppTextStyles::bodyMedium()), KitRoles::textSecondary, content),
                   0, vertical);
    row->addSpacing(PanelLook::kLabelGap);
    if (valueWidget_) {
        row->addStretch(1);
        // The same widget is used for each rebuild; adding it to the layout moves it into the new
        // content.
        row->addWidget(valueWidget_, 0, vertical);
    } else {
        auto* value = panelKitLabel(options_.value, kitFont(AppTextStyles::bodyMedium()), KitRoles::textPrimary, content);
        value->setAlignment(Qt::AlignRight | vertical);
        value->setWordWrap(options_.maxLines > 1);
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // Wrapped text is cut off after maxLines lines: 3 lines at a spacing of 20 allow a height
        // of 60.
        if (options_.maxLines > 1) value->setMaximumHeight(value->fontMetrics().lineSpacing() * options_.maxLines);
        row->addWidget(value, 1, vertical);
    }
    // As in interactive(), copying takes precedence over onTap: a row with both shows the copy
    // glyph and no chevron.
    QWidget* trailing = nullptr;
    if (options_.copyText) {
        trailing = new CopyAckGlyph(acknowledged, PanelLook::kGlyphSize, content);
    } else if (options_.onTap) {
        trailing = new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary, 20, content);
    }
    if (trailing) {
        row->addSpacing(PanelLook::kTrailingGap);
        row->addWidget(trailing, 0, vertical);
    }
    return content;
}

// If copyText is set it decides alone, so an empty one makes the row inert even when onTap is
// given.
bool InfoValueRow::interactive() const
{
    return options_.copyText ? !options_.copyText->isEmpty() : bool(options_.onTap);
}

bool InfoValueRow::acknowledged() const { return swap_ && swap_->acknowledged(); }

// Starts one of two outcomes for a copy row: the timer copies while the button is still down, or
// the release copies if it comes first. longPressed_ records that the timer has fired and is reset
// with each new press.
void InfoValueRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !interactive()) return QWidget::mousePressEvent(event);
    pressed_ = true;
    longPressed_ = false;
    // Held long enough, a copy row copies without waiting for the release.
    if (options_.copyText) {
        longPress_ = Clock::current().schedule(PanelLook::kLongPressMs, [this] {
            longPressed_ = true;
            copyValue();
        });
    }
    event->accept();
}

void InfoValueRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !interactive() || !pressed_) return QWidget::mouseReleaseEvent(event);
    pressed_ = false;
    // Cancelled before anything else is decided, so a short press can't be followed by a late copy
    // from the timer.
    longPress_.cancel();
    // After a long press the text is already copied and the release must not copy it again.
    // Letting go outside the row abandons the click.
    if (longPressed_ || !rect().contains(event->position().toPoint())) return;
    if (!options_.copyText) return options_.onTap();
    copyValue();
}

// Needs copyText to be set; both callers check it first. The acknowledgement follows only a
// successful copy, and only if the swap still exists after the wait.
void InfoValueRow::copyValue()
{
    fireAndForget("panel.copy_value", [](QPointer<AckSwap> swap, QString text) -> Task<void> {
        if (!swap) co_return;
        const bool copied = co_await copyTextResiliently(swap, std::move(text));
        if (copied && swap) swap->trigger();
    }(swap_, *options_.copyText));
}

SettingsMenuRow::SettingsMenuRow(QIcon icon, QString title, std::function<void()> onTap, bool showDot, bool desktop,
                                 QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)), desktop_(desktop)
{
    // The row itself takes the focus, so the focus and key handlers below pass the effect on to
    // the ink and the action.
    setFocusPolicy(desktop ? Qt::TabFocus : Qt::NoFocus);
    setAccessibleName(title);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(0);
    auto* box = new QLabel(content);
    // The box stays even without an icon, so titles line up across rows with and without one.
    box->setFixedSize(36, 36);
    box->setAlignment(Qt::AlignCenter);
    if (!icon.isNull()) box->setPixmap(icon.pixmap(18, 18));
    row->addWidget(box);
    row->addSpacing(12);
    auto* label = panelKitLabel(title, kitFont(AppTextStyles::bodyLarge()), KitRoles::textPrimary, content);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(label, 1);
    if (showDot) {
        auto* dot = new UnreadBadge({.dot = true}, content);
        dot->setObjectName(QStringLiteral("settings-row-dot"));
        row->addWidget(dot, 0, Qt::AlignVCenter);
        row->addSpacing(8);
    }
    row->addWidget(new PanelGlyph(PanelGlyphKind::chevronRight, KitRoles::textTertiary, 20, content));
    // Uses the member, because the onTap parameter was moved into it and is no longer usable.
    ink_ = new DesktopRowInk(content, {.onTap = onTap_}, this);
    // Without this attribute Qt sends the ink no hover events, so a row outside the desktop
    // doesn't light up under the pointer.
    if (!desktop_) ink_->setAttribute(Qt::WA_Hover, false);
    panelKitFill(this, ink_);
}

void SettingsMenuRow::focusInEvent(QFocusEvent* event)
{
    if (desktop_) ink_->setFocused(true);
    QWidget::focusInEvent(event);
}

void SettingsMenuRow::focusOutEvent(QFocusEvent* event)
{
    // Cleared without checking desktop_, as switching the mark off is harmless when it was never
    // on.
    ink_->setFocused(false);
    QWidget::focusOutEvent(event);
}

void SettingsMenuRow::keyPressEvent(QKeyEvent* event)
{
    const int k = event->key();
    // Leaves right after the action without touching the row again. Other keys, or a row without
    // an action, go to QWidget, which lets the parent handle them.
    if ((k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Space) && onTap_) return onTap_();
    QWidget::keyPressEvent(event);
}

// Unlike PanelCard it has square corners, no border and no mask, only a flat fill behind its
// children.
SectionCard::SectionCard(QList<QWidget*> children, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget* child : children) column->addWidget(child);
}

void SectionCard::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), KitRoles::surface(AppPaletteContext::palette(this)));
}

// --- foot note and sheet footer ---

PanelFootNote::PanelFootNote(QString text, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(PanelLook::kSectionIndent, 4, PanelLook::kSectionIndent, 4);
    row->setSpacing(PanelLook::kTrailingGap);
    row->addWidget(new PanelGlyph(PanelGlyphKind::info, KitRoles::textTertiary,
                                  PanelLook::kGlyphSize, this),
                   0, Qt::AlignTop);
    auto* label = panelKitLabel(QString(), kitFont(AppTextStyles::bodySmall()), KitRoles::textTertiary, this);
    // Rich text is needed for the line height, which a plain label can't set. The text is escaped
    // first, so characters such as angle brackets show literally.
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<div style=\"line-height:150%\">%1</div>").arg(text.toHtmlEscaped()));
    label->setWordWrap(true);
    row->addWidget(label, 1, Qt::AlignTop);
}

DesktopModalFooter::DesktopModalFooter(QWidget* main, QList<QWidget*> leading, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    for (QWidget* control : leading) row->addWidget(control);
    // Pushes the leading controls to the left edge and the main one to the right. If there are no
    // leading controls, the main one still sits on the right.
    row->addStretch(1);
    if (main) row->addWidget(main);
}

void DesktopModalFooter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.fillRect(rect(), KitRoles::surface(p));
    painter.setPen(QPen(KitRoles::divider(p), PanelLook::kBorder));
    // Drawn after the fill, which would otherwise cover it, along the top edge to set the footer
    // off from the content above.
    painter.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
}
