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

QFont AgentBadge::font() const { return kitFont(AppTextStyles::labelSmall(), 500); }

QSize AgentBadge::sizeHint() const
{
    const QFontMetrics m(font());
    return {m.horizontalAdvance(label_) + 2 * kAgentBadgePadH, m.height() + 2 * kAgentBadgePadV};
}

void AgentBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& pal = AppPaletteContext::palette(this);
    p.setPen(Qt::NoPen);
    p.setBrush(KitRoles::accentTint(pal));
    p.drawRoundedRect(rect(), kAgentBadgeRadius, kAgentBadgeRadius);
    p.setPen(KitRoles::accent(pal));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, label_);
}
