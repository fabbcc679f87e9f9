/*
 * Draws a small rounded label, either as a widget of its own or straight into another widget's
 * painter. Both ways share one font, size rule and paint routine, so they look the same.
 */
#include "app/core/widgets/shared/agent_badge.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"

#include <QPainter>

namespace {
constexpr int kAgentBadgeRadius = 8;
constexpr int kAgentBadgePadH = 5;
constexpr int kAgentBadgePadV = 1;
} // namespace

AgentBadge::AgentBadge(QString label, QWidget* parent) : QWidget(parent), label_(std::move(label))
{
    setObjectName(QStringLiteral("agentBadge"));
    setAccessibleName(label_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Static, and hides QWidget::font(), so that measuring and painting need no widget.
QFont AgentBadge::font() { return kitFont(AppTextStyles::labelSmall(), 500); }

QSize AgentBadge::sizeFor(const QString& label)
{
    const QFontMetrics m(font());
    // A label 40 px wide on a 14 px line gives 50 by 16.
    return {m.horizontalAdvance(label) + 2 * kAgentBadgePadH, m.height() + 2 * kAgentBadgePadV};
}

QSize AgentBadge::sizeHint() const { return sizeFor(label_); }

void AgentBadge::paintBadge(QPainter& p, const QRectF& box, const QString& label, const AppPalette& palette)
{
    // The painter may belong to a row that goes on drawing, so its pen, brush, font and hints are
    // restored.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(KitRoles::accentTint(palette));
    p.drawRoundedRect(box, kAgentBadgeRadius, kAgentBadgeRadius);
    p.setPen(KitRoles::accent(palette));
    p.setFont(font());
    p.drawText(box, Qt::AlignCenter, label);
    p.restore();
}

void AgentBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintBadge(p, QRectF(rect()), label_, AppPaletteContext::palette(this));
}
