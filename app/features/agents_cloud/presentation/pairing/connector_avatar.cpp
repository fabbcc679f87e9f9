/*
 * Paints a framed tile with a single glyph in the middle. The glyph is settled in the constructor
 * from the connector's id or agent name, so painting only reads it along with the current palette.
 */
#include "app/features/agents_cloud/presentation/pairing/connector_avatar.h"

#include "app/core/shell/app_palette_context.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

QString connectorAvatarLetter(const QString& name)
{
    if (name.isEmpty()) return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = finder.toNextBoundary();
    // The finder gives -1 when it sees no boundary, and one code unit is taken then. An "e"
    // followed by a combining accent has its boundary at 2, so both units stay together.
    return name.left(end > 0 ? end : 1).toUpper();
}

ConnectorAvatar::ConnectorAvatar(AgentConnector connector, int size, QWidget* parent)
    : QWidget(parent), connector_(std::move(connector)), size_(size)
{
    setObjectName(QStringLiteral("connector-avatar"));
    setFixedSize(size, size);
    // The id is compared first, and the name counts only for other connectors. The member is read
    // here because the parameter has already been moved from.
    if (connector_.id == u"openclaw-official") glyph_ = QStringLiteral("\U0001F99E");
    else if (connector_.id == u"hermes-official") glyph_ = QStringLiteral("N");
    else glyph_ = connectorAvatarLetter(connector_.agentName);
}

void ConnectorAvatar::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the line inside the
    // widget: at size 48 the path runs from 0.5 to 47.5 and the line covers 0 to 48.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(r, 12, 12);
    p.fillPath(frame, palette.surfaceMuted());
    p.setPen(QPen(palette.border(), 1));
    p.drawPath(frame);
    QFont f = font();
    // size counts UTF-16 units: the emoji U+1F99E takes two and is drawn at 24 pixels, a plain
    // letter such as "N" takes one and gets 20.
    f.setPixelSize(glyph_.size() > 1 ? 24 : 20);
    f.setBold(true);
    p.setFont(f);
    p.setPen(palette.textSecondary());
    p.drawText(rect(), Qt::AlignCenter, glyph_);
}
