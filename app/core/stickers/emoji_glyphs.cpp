/*
 * Splits running text into text runs and image pieces for emoji drawn from image assets, and puts
 * a glyph in place of a text selection. The splitter and the single-emoji lookup read the same
 * glyph table, so a new entry takes effect in both.
 */
#include "app/core/stickers/emoji_glyphs.h"

#include <algorithm>
#include <utility>

namespace {

const std::vector<std::pair<QString, QString>>& ownEmojiGlyphs()
{
    static const std::vector<std::pair<QString, QString>> map{
        {QStringLiteral("\U0001F436"), QStringLiteral("assets/emoji/doge.png")},
    };
    return map;
}

} // namespace

std::optional<QString> emojiGlyphAssetOf(const QString& emoji)
{
    for (const auto& [glyph, asset] : ownEmojiGlyphs())
        if (glyph == emoji) return asset;
    return std::nullopt;
}

QSizeF emojiGlyphBox(double fontSize)
{
    return QSizeF(1.08 * fontSize, fontSize);
}

std::vector<EmojiGlyphPiece> emojiGlyphSpans(const QString& text, std::optional<double> fontSize)
{
    const QSizeF box = emojiGlyphBox(fontSize.value_or(14));
    std::vector<EmojiGlyphPiece> out;
    qsizetype pos = 0;
    bool anyImage = false;
    for (;;) {
        qsizetype best = -1;
        const std::pair<QString, QString>* hit = nullptr;
        // The earliest match over the whole table wins, whatever the order of its entries; at
        // equal positions the earlier entry stays.
        for (const auto& entry : ownEmojiGlyphs()) {
            const qsizetype at = text.indexOf(entry.first, pos);
            if (at >= 0 && (best < 0 || at < best)) {
                best = at;
                hit = &entry;
            }
        }
        if (!hit) break;
        if (best > pos) out.push_back({text.mid(pos, best - pos), std::nullopt, {}});
        out.push_back({hit->first, hit->second, box});
        anyImage = true;
        // Positions count UTF-16 units and the dog face takes two: in "a", dog face, "b" the match
        // at 1 moves pos to 3, where "b" starts.
        pos = best + hit->first.size();
    }
    // Text without an own glyph, even empty text, comes back as one piece, so the result is never
    // empty.
    if (!anyImage) return {EmojiGlyphPiece{text, std::nullopt, {}}};
    if (pos < text.size()) out.push_back({text.mid(pos), std::nullopt, {}});
    return out;
}

GlyphInsertion insertGlyphAt(const QString& text, int selectionStart, int selectionEnd, const QString& glyph)
{
    const int size = static_cast<int>(text.size());
    int start = selectionStart < 0 ? size : std::min(selectionStart, size);
    int end = selectionEnd < 0 ? size : std::min(selectionEnd, size);
    // The ends may come in reverse order; the length given to replace must not be negative.
    if (start > end) std::swap(start, end);
    QString next = text;
    next.replace(start, end - start, glyph);
    return {next, start + static_cast<int>(glyph.size())};
}
