/*
 * Provides two clickable rows for choosing how to add an agent: a bordered card and a plainer list
 * row. Their labels ignore the mouse, so presses fall through to the frame, whose release handler
 * calls tap() and with it the stored callback. The card restyles itself on enter and leave, while
 * the list row leaves hovering to its style sheet.
 */
#include "app/features/agents_cloud/presentation/pairing/agent_option_card.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/one_line_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// Shared by both rows. The label class is a parameter so that a caller can ask for OneLineLabel
// where the text must stay on one line. Ignoring the mouse matters: the frame around the label has
// to receive the press and release itself.
template <class Label = QLabel>
Label* optionCardLine(const QString& text, int px, const QColor& color, int weight = QFont::Normal)
{
    auto* label = new Label(text);
    QFont f = label->font();
    f.setPixelSize(px);
    f.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(color.name()));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

// Only the callback is moved out of the inputs beforehand, so the other fields are still intact in
// the body. Widgets passed in become children of the card through its layouts.
AgentOptionCard::AgentOptionCard(AgentOptionCardInputs in, QWidget* parent) : QFrame(parent), onTap_(std::move(in.onTap))
{
    setObjectName(QStringLiteral("agent-option-card"));
    setCursor(Qt::PointingHandCursor);
    const AppPalette& palette = AppPaletteContext::palette(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    if (in.leading) {
        in.leading->setFixedSize(48, 48);
        in.leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(in.leading);
    }
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = optionCardLine(in.title, 14, palette.textPrimary(), QFont::Medium);
    title_->setObjectName(QStringLiteral("agent-option-title"));
    titleRow->addWidget(title_, 0);
    if (in.badge) {
        in.badge->setAttribute(Qt::WA_TransparentForMouseEvents);
        titleRow->addWidget(in.badge);
    }
    // The stretch takes the spare width, which keeps the badge right after the title instead of at
    // the far edge.
    titleRow->addStretch(1);
    lines->addLayout(titleRow);
    // A view replaces the subtitle text altogether; in.subtitle is then not shown.
    if (in.subtitleView) {
        in.subtitleView->setAttribute(Qt::WA_TransparentForMouseEvents);
        lines->addWidget(in.subtitleView);
    } else {
        auto* sub = optionCardLine(in.subtitle, 12, palette.textTertiary());
        sub->setObjectName(QStringLiteral("agent-option-subtitle"));
        // Ignoring the width hint keeps a long subtitle from forcing the card wider.
        sub->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lines->addWidget(sub);
    }
    row->addLayout(lines, 1);
    row->addWidget(optionCardLine(QStringLiteral("\u203a"), 20, palette.textTertiary()));
    // Sets the resting look, as no leave event arrives before the first hover.
    restyle(false);
}

QString AgentOptionCard::title() const
{
    return title_->text();
}

void AgentOptionCard::tap()
{
    if (onTap_) onTap_();
}

void AgentOptionCard::mouseReleaseEvent(QMouseEvent* event)
{
    // The release must land inside the card, so dragging off it cancels the tap. On a card 300
    // wide, x = 299 still counts and x = 300 does not.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}

void AgentOptionCard::enterEvent(QEnterEvent*)
{
    restyle(true);
}

void AgentOptionCard::leaveEvent(QEvent*)
{
    restyle(false);
}

// Reads the palette afresh, so a changed theme shows from the next enter or leave. The type
// selector keeps the border off the child widgets.
void AgentOptionCard::restyle(bool hovered)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    setStyleSheet(QStringLiteral("AgentOptionCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg((hovered ? palette.surfaceMuted() : palette.surface()).name(), palette.border().name()));
}

// The hover colour is fixed at construction through the :hover rule, so this row needs no enter or
// leave handlers.
AgentDiyRow::AgentDiyRow(QString icon, QString title, QString subtitle, QString trailing, std::function<void()> onTap,
                         QWidget* parent)
    : QFrame(parent), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("agent-diy-row"));
    setCursor(Qt::PointingHandCursor);
    const AppPalette& palette = AppPaletteContext::palette(this);
    setStyleSheet(QStringLiteral("AgentDiyRow { border-radius: 10px; } AgentDiyRow:hover { background: %1; }")
                      .arg(palette.surfaceMuted().name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(12);
    // Glyphs differ in width; a fixed box keeps the titles of the rows in one column.
    auto* leading = optionCardLine(icon, 18, palette.textSecondary());
    leading->setFixedWidth(28);
    leading->setAlignment(Qt::AlignCenter);
    row->addWidget(leading);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* t = optionCardLine<OneLineLabel>(title, 14, palette.textPrimary());
    t->setObjectName(QStringLiteral("agent-diy-title"));
    lines->addWidget(t);
    auto* sub = optionCardLine<OneLineLabel>(subtitle, 12, palette.textTertiary());
    sub->setObjectName(QStringLiteral("agent-diy-subtitle"));
    lines->addWidget(sub);
    row->addLayout(lines, 1);
    row->addWidget(optionCardLine(trailing, 16, palette.textTertiary()));
}

void AgentDiyRow::tap()
{
    // An empty callback makes the row inert; calling an empty std::function would throw.
    if (onTap_) onTap_();
}

void AgentDiyRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Same rule as the card: left button, released inside the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
}
