#pragma once
// The conversation list's row texts, shaped once and drawn again from the cache while the list
// scrolls: each piece is elided to its box, laid out once per text, font and width, and drawn
// exactly where QPainter::drawText(box, alignment, elided) draws it.

#include <QCache>
#include <QFont>
#include <QRect>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <vector>

class QPainter;

class ChatListTextCache {
public:
    using FontId = int;

    ChatListTextCache() : cache_(kMaxTexts) {}

    // The id a font is known by here (fonts are compared once, not on every draw).
    FontId fontId(const QFont& font);
    // Forgets every text and font.
    void clear();

    // Draws the text cut with "…" to the box's width, centred vertically and left-aligned or
    // centred horizontally; returns the shown text's advance.
    int drawElided(QPainter& p, const QRect& box, const QString& text, FontId font, const QColor& color,
                   Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
    // QFontMetrics(font).horizontalAdvance(text), measured once.
    int advance(const QString& text, FontId font);

private:
    // A row keeps two or three texts of its own (name, preview, a count): a pass through a few
    // thousand conversations must fit, or scrolling back shapes every row again (about 1.8 KB a
    // text, some 7 MB at 2,000 rows).
    static constexpr int kMaxTexts = 8192;

    struct Key {
        QString text;
        FontId font = 0;
        int width = 0; // -1: a measure, not a drawn piece
        int dpi = 0;
        bool operator==(const Key&) const = default;
    };
    struct Shaped {
        QString shown;
        int advance = 0;
        std::unique_ptr<QTextLayout> layout; // none: drawn by QPainter::drawText
        qreal height = 0;                    // the line's ascent + descent
    };
    friend size_t qHash(const Key& k, size_t seed) { return qHashMulti(seed, k.text, k.font, k.width, k.dpi); }

    Shaped* shape(QPainter& p, const QString& text, const QFont& font, int width) const;

    std::vector<QFont> fonts_;
    QCache<Key, Shaped> cache_;
};
