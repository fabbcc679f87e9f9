#pragma once
// Emoji the application draws from its own images instead of the system font: the glyph map,
// the glyph box and the split of running text into text runs and image pieces.

#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

// A run of text (asset empty) or one own glyph drawn from asset in size.
struct EmojiGlyphPiece {
    QString text;
    std::optional<QString> asset;
    QSizeF size;

    bool isImage() const { return asset.has_value(); }
};

// The one own glyph: the dog face (U+1F436) -> "assets/emoji/doge.png".
std::optional<QString> emojiGlyphAssetOf(const QString& emoji);
// 1.08 x the font size wide, the font size high.
QSizeF emojiGlyphBox(double fontSize);
// Without a font size the glyphs are sized for 14.
std::vector<EmojiGlyphPiece> emojiGlyphSpans(const QString& text, std::optional<double> fontSize = std::nullopt);

// A text with a selection replaced by a glyph: a negative end of the selection counts as the
// end of the text; the caret goes right after the glyph.
struct GlyphInsertion {
    QString text;
    int caret;
};
GlyphInsertion insertGlyphAt(const QString& text, int selectionStart, int selectionEnd, const QString& glyph);
