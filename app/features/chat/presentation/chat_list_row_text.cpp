/*
 * Shapes single-line texts into QTextLayout objects and replays them on later paints instead of
 * laying them out again. drawElided looks a piece up by text, font id, box width and device dpi;
 * on a miss shape() either keeps a ready layout or leaves the piece to QPainter::drawText, and the
 * result goes into the cache. advance() keeps plain measures in the same cache. Font ids are
 * indexes into fonts_, so clear() ends the life of earlier ids and callers must ask fontId()
 * again.
 */
#include "app/features/chat/presentation/chat_list_row_text.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace {

// drawText turns these into line breaks, tab stops, spaces or mnemonics, and counts trailing
// spaces in its centring: such texts keep going through it.
bool chatListTextNeedsPainter(const QString& text)
{
    for (const QChar c : text)
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u'&' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    return !text.isEmpty() && text.back().isSpace();
}

// One line laid out as drawText lays it: the painter's resolved font and direction, no wrapping
// width, glyphs kept for the next paint.
std::unique_ptr<QTextLayout> chatListLine(const QString& text, const QPainter& p)
{
    auto layout = std::make_unique<QTextLayout>(text, p.font());
    QTextOption option;
    option.setTextDirection(p.layoutDirection());
    option.setAlignment(Qt::AlignLeft);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout->endLayout();
    return layout;
}

} // namespace

ChatListTextCache::FontId ChatListTextCache::fontId(const QFont& font)
{
    // A new font is appended and no single font is removed, so an id stays valid until clear().
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i] == font) return static_cast<FontId>(i);
    fonts_.push_back(font);
    return static_cast<FontId>(fonts_.size() - 1);
}

void ChatListTextCache::clear()
{
    // Both go together: keys hold font ids, so a kept entry for id 0 would be found for whatever
    // font gets id 0 next.
    cache_.clear();
    fonts_.clear();
}

int ChatListTextCache::advance(const QString& text, FontId font)
{
    const Key key{text, font, -1, 0};
    if (const Shaped* hit = cache_.object(key)) return hit->advance;
    const int result = QFontMetrics(fonts_.at(static_cast<size_t>(font))).horizontalAdvance(text);
    auto* shaped = new Shaped;
    shaped->advance = result;
    cache_.insert(key, shaped);
    return result;
}

ChatListTextCache::Shaped* ChatListTextCache::shape(QPainter& p, const QString& text, const QFont& font, int width) const
{
    auto* made = new Shaped;
    const QFontMetrics fm(font);
    p.setFont(font);
    if (!text.isEmpty() && !chatListTextNeedsPainter(text)) {
        // A text that fits is shown whole: one shaping gives its line and its advance.
        made->layout = chatListLine(text, p);
        const QTextLine line = made->layout->lineAt(0);
        // A fallback font for some glyphs can give the line another height than the font's own;
        // such a text takes the QFontMetrics route below even when it fits.
        const bool sameMetrics = QFontMetricsF(font).height() == line.ascent() + line.descent();
        if (sameMetrics && line.naturalTextWidth() <= width) {
            made->shown = text;
            made->advance = static_cast<int>(std::floor(line.naturalTextWidth() + 0.5));
            made->height = line.ascent() + line.descent();
            return made;
        }
        made->layout.reset();
    }
    made->shown = fm.elidedText(text, Qt::ElideRight, width);
    made->advance = fm.horizontalAdvance(made->shown);
    // The shown text is tested again because the cut may have removed what needed the painter,
    // such as a newline beyond the ellipsis.
    if (!made->shown.isEmpty() && !chatListTextNeedsPainter(made->shown)) {
        made->layout = chatListLine(made->shown, p);
        const QTextLine line = made->layout->lineAt(0);
        made->height = line.ascent() + line.descent();
    }
    return made;
}

int ChatListTextCache::drawElided(QPainter& p, const QRect& box, const QString& text, FontId fontId, const QColor& color,
                                  Qt::Alignment align)
{
    const QFont& font = fonts_.at(static_cast<size_t>(fontId));
    // The dpi is in the key since one point size gives other glyph sizes on another device; the
    // colour is not, as the pen is set for each draw.
    const Key key{text, fontId, box.width(), p.device() ? p.device()->logicalDpiY() : 0};
    const Shaped* shaped = cache_.object(key);
    if (!shaped) {
        // Each text costs 1 of kMaxTexts: the insert keeps it at least until the next one.
        Shaped* made = shape(p, text, font, box.width());
        cache_.insert(key, made);
        shaped = made;
    }
    p.setPen(color);
    if (!shaped->layout) {
        if (!shaped->shown.isEmpty()) {
            p.setFont(font);
            p.drawText(box, int(align), shaped->shown);
        }
        return shaped->advance;
    }
    const QTextLine line = shaped->layout->lineAt(0);
    const bool centred = align & Qt::AlignHCenter;
    const qreal yoff = (box.height() - shaped->height) / 2;
    const qreal boundsX = centred ? (box.width() - line.naturalTextWidth()) / 2 : 0;
    const qreal xoff = centred ? (box.width() - line.horizontalAdvance()) / 2 : 0;
    const QRectF bounds(box.x() + boundsX, box.y() + yoff, line.naturalTextWidth(), shaped->height);
    // A 24-high line in a 20-high box starts at -2 and sticks out, so it is clipped; a line that
    // fits skips the save and restore.
    const bool clip = !QRectF(box).contains(bounds);
    if (clip) {
        p.save();
        p.setClipRect(box, Qt::IntersectClip);
    }
    line.draw(&p, QPointF(box.x() + xoff, box.y() + yoff));
    if (clip) p.restore();
    return shaped->advance;
}
