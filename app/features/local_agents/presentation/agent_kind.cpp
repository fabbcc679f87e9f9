/*
 * Draws the connector marks and clips images to rounded squares. Painting fills plain rectangles,
 * and the rounded corners come from a widget mask built by one shared helper. The icon box masks
 * the artwork itself at a fixed size, while the frame paints its own border and masks whatever
 * child it holds, repeating this on each resize so that mask and geometry stay in step.
 */
#include "app/features/local_agents/presentation/agent_kind.h"

#include "app/core/shell/app_palette_context.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

namespace {

constexpr int kAgentKindBox = 48;

// Turns a rounded rectangle into a region usable as a widget mask. The curve is rounded to whole
// pixels, so a mask edge is hard and not antialiased.
QRegion agentKindRounded(const QRect& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

// Two pincers closing on a point, over a round body.
void paintAgentKindClaw(QPainter& painter, const QRectF& r, const AppPalette& p)
{
    painter.fillRect(r, p.dangerSoft());
    const QPointF c = r.center();
    // The mark is laid out on a 48 unit grid and scaled by width: at 48 px one unit is 1 px, at 96
    // px it is 2 px and the pen grows from 3.2 to 6.4 px.
    const qreal u = r.width() / 48.0;
    QPen pen(p.textPrimary(), 3.2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath left;
    left.moveTo(c.x() - 3 * u, c.y() + 6 * u);
    left.cubicTo(c.x() - 14 * u, c.y() + 2 * u, c.x() - 14 * u, c.y() - 12 * u, c.x() - 2 * u, c.y() - 14 * u);
    // Mirror image of the left curve about the centre; a change to one side needs the same change
    // with the sign of x reversed on the other.
    QPainterPath right;
    right.moveTo(c.x() + 3 * u, c.y() + 6 * u);
    right.cubicTo(c.x() + 14 * u, c.y() + 2 * u, c.x() + 14 * u, c.y() - 12 * u, c.x() + 2 * u, c.y() - 14 * u);
    painter.drawPath(left);
    painter.drawPath(right);
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.textPrimary());
    painter.drawEllipse(QPointF(c.x(), c.y() + 10 * u), 5 * u, 4 * u);
}

void paintAgentKindLetter(QPainter& painter, const QRectF& r, const AppPalette& p)
{
    painter.fillRect(r, p.surfaceMuted());
    QFont font = painter.font();
    // A fixed size, so the letter stays 24 px high in font size whatever the widget measures.
    font.setPixelSize(24);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(p.textSecondary());
    painter.drawText(r, Qt::AlignCenter, QStringLiteral("N"));
}

} // namespace

std::optional<AgentKind> agentKindOfConnector(const QString& connectorId)
{
    if (connectorId == QStringLiteral("openclaw-official")) return AgentKind::openclaw;
    if (connectorId == QStringLiteral("hermes-official")) return AgentKind::hermes;
    return std::nullopt;
}

AgentKindArtwork::AgentKindArtwork(AgentKind kind, QWidget* parent) : QWidget(parent), kind_(kind)
{
    setObjectName(kind == AgentKind::openclaw ? QStringLiteral("agent-kind-openclaw") : QStringLiteral("agent-kind-hermes"));
}

void AgentKindArtwork::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    if (kind_ == AgentKind::openclaw)
        paintAgentKindClaw(painter, QRectF(rect()), p);
    else
        paintAgentKindLetter(painter, QRectF(rect()), p);
}

QWidget* agentKindIconBox(AgentKind kind, QWidget* parent)
{
    auto* art = new AgentKindArtwork(kind, parent);
    art->setFixedSize(kAgentKindBox, kAgentKindBox);
    // The artwork fills its whole rectangle, corners included, so the rounding depends on this
    // mask.
    art->setMask(agentKindRounded(QRect(0, 0, kAgentKindBox, kAgentKindBox), 12));
    return art;
}

// The child must not be null; the frame becomes its parent and so deletes it.
AgentKindIconFrame::AgentKindIconFrame(QWidget* child, int size, QWidget* parent) : QWidget(parent), child_(child)
{
    setFixedSize(size, size);
    child_->setParent(this);
    // Qt hides a widget when its parent changes, so the child has to be shown again.
    child_->show();
    // Sets geometry and mask at once, without waiting for the first resize event.
    place();
}

void AgentKindIconFrame::resizeEvent(QResizeEvent*)
{
    place();
}

void AgentKindIconFrame::place()
{
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    child_->setGeometry(inner);
    // A mask uses the child's own coordinates, hence the origin at 0, 0 although the child sits at
    // 1, 1. For a 56 px frame the child is 54 x 54; its radius is 11, one less than the border's
    // 12, so the two curves run parallel.
    child_->setMask(agentKindRounded(QRect(QPoint(0, 0), inner.size()), 11));
}

void AgentKindIconFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    painter.setPen(QPen(p.border(), 1));
    painter.setBrush(p.surfaceMuted());
    // A 1 px pen is centred on its path, so the half pixel inset puts the stroke exactly on the
    // outermost pixels. For a 56 px frame the path runs from 0.5 to 55.5 and the border covers 0
    // to 1 and 55 to 56.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
