/*
 * Chooses and applies the arrangement of a card's answer buttons. The constructor makes one button
 * per answer and stores its needed width in widths_, index for index with buttons_. Both the
 * height reported to the parent layout and the placement done on resize go through the same width
 * test, so the height asked for matches the rows drawn.
 */
#include "app/features/chat/presentation/ask_card/agent_card_actions.h"

#include "app/core/widgets/shared/app_button.h"

#include <QFontMetricsF>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr int kActionsGap = 8;
constexpr int kActionsSplitGap = 12;

// Sum of the widths plus one gap between neighbours: 90 and 70 need 90 + 8 + 70 = 168.
int actionsOneRowWidth(const QList<int>& widths)
{
    if (widths.isEmpty()) return 0;
    return std::accumulate(widths.begin(), widths.end(), 0) + kActionsGap * (static_cast<int>(widths.size()) - 1);
}

} // namespace

AgentCardActionsLayout agentCardActionsLayoutFor(const QList<int>& widths, int available, bool desktop)
{
    if (available < 0) return desktop ? AgentCardActionsLayout::trailingRow : AgentCardActionsLayout::stack;
    if (desktop)
        return actionsOneRowWidth(widths) <= available ? AgentCardActionsLayout::trailingRow : AgentCardActionsLayout::stack;
    if (widths.size() == 2) {
        // Both labels must fit in half the row. With 300 available each half is (300 - 12) / 2 =
        // 144, so widths 150 and 60 are stacked although their sum would fit.
        const double half = (available - kActionsSplitGap) / 2.0;
        if (widths[0] <= half && widths[1] <= half) return AgentCardActionsLayout::splitRow;
    }
    return AgentCardActionsLayout::stack;
}

AgentCardActions::AgentCardActions(QList<AgentCardAnswer> answers, bool desktop, QWidget* parent)
    : QWidget(parent), answers_(std::move(answers)), desktop_(desktop)
{
    setObjectName(QStringLiteral("agent-card-actions"));
    for (const AgentCardAnswer& a : answers_) {
        // danger wins when an answer is marked both danger and primary.
        const AppButtonKind kind = a.danger ? AppButtonKind::danger : a.primary ? AppButtonKind::primary : AppButtonKind::neutral;
        auto* b = new AppButton(a.label, a.onTap, {.kind = kind, .size = AppButtonSize::medium}, this);
        buttons_ << b;
        // Never narrower than the button draws its label, so a label is never cut.
        widths_ << std::max(buttonWidthOf(a.label), b->sizeHint().width());
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

int AgentCardActions::buttonWidthOf(const QString& label) const
{
    QFont f = font();
    f.setWeight(QFont::Medium);
    return static_cast<int>(std::ceil(QFontMetricsF(f).horizontalAdvance(label))) + 40;
}

AgentCardActionsLayout AgentCardActions::layoutFor(int width) const
{
    return agentCardActionsLayoutFor(widths_, width, desktop_);
}

int AgentCardActions::heightForWidth(int width) const
{
    if (buttons_.isEmpty()) return 0;
    const int h = buttons_.first()->sizeHint().height();
    if (layoutFor(width) == AgentCardActionsLayout::stack)
        return h * static_cast<int>(buttons_.size()) + kActionsGap * (static_cast<int>(buttons_.size()) - 1);
    return h;
}

QSize AgentCardActions::sizeHint() const
{
    // On desktop this width just fits one row. Otherwise the wider of two buttons exceeds its half
    // here, so the height is the stack's.
    const int w = actionsOneRowWidth(widths_);
    return {w, heightForWidth(w)};
}

QSize AgentCardActions::minimumSizeHint() const
{
    // No button fits in width 0, so the minimum height is that of the full stack.
    return {0, heightForWidth(0)};
}

void AgentCardActions::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place(event->size().width());
}

void AgentCardActions::place(int width)
{
    layout_ = layoutFor(width);
    if (buttons_.isEmpty()) return;
    const int h = buttons_.first()->sizeHint().height();
    switch (layout_) {
    case AgentCardActionsLayout::trailingRow: {
        int x = width - actionsOneRowWidth(widths_);
        for (qsizetype i = 0; i < buttons_.size(); ++i) {
            buttons_[i]->setGeometry(x, 0, widths_[i], h);
            x += widths_[i] + kActionsGap;
        }
        break;
    }
    case AgentCardActionsLayout::splitRow: {
        // Integer halves leave an odd pixel in the gap: width 301 gives halves of 144 and a gap of
        // 13.
        const int half = (width - kActionsSplitGap) / 2;
        buttons_[0]->setGeometry(0, 0, half, h);
        buttons_[1]->setGeometry(width - half, 0, half, h);
        break;
    }
    case AgentCardActionsLayout::stack:
        for (qsizetype i = 0; i < buttons_.size(); ++i)
            buttons_[i]->setGeometry(0, static_cast<int>(i) * (h + kActionsGap), width, h);
        break;
    }
}
