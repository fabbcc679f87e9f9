/*
 * Compares the start of the text with a fixed table and, on a match, returns the icon and the text
 * without its glyph; otherwise the text comes back unchanged.
 */
#include "app/features/chat/logic/transcript/status_glyph.h"

#include <array>

std::pair<std::optional<StatusGlyphIcon>, QString> splitLeadingStatusGlyph(const QString& text)
{
    struct Entry {
        char32_t codePoint;
        StatusGlyphIcon icon;
    };
    static constexpr std::array<Entry, 13> table = {{
        {0x2705, StatusGlyphIcon::checkCircleOutline}, {0x2611, StatusGlyphIcon::checkCircleOutline},
        {0x2714, StatusGlyphIcon::checkCircleOutline}, {0x274C, StatusGlyphIcon::cancelOutlined},
        {0x26D4, StatusGlyphIcon::block},              {0x1F6AB, StatusGlyphIcon::block},
        {0x26A0, StatusGlyphIcon::warningAmber},       {0x23F0, StatusGlyphIcon::schedule},
        {0x23F1, StatusGlyphIcon::schedule},           {0x23F3, StatusGlyphIcon::schedule},
        {0x231B, StatusGlyphIcon::schedule},           {0x2139, StatusGlyphIcon::infoOutline},
        {0x1F512, StatusGlyphIcon::lock},
    }};
    for (const Entry& e : table) {
        // U+1F512 takes two UTF-16 units and U+2705 one, so the cut uses key.size() rather than 1.
        const QString key = QString::fromUcs4(&e.codePoint, 1);
        if (!text.startsWith(key)) continue;
        QString rest = text.mid(key.size());
        // The emoji variation selector may follow the glyph; it is not white space, so it would
        // stop the loop below and stay in the text.
        if (!rest.isEmpty() && rest.at(0) == QChar(0xFE0F)) rest.remove(0, 1);
        qsizetype i = 0;
        while (i < rest.size() && rest.at(i).isSpace()) ++i;
        return {e.icon, rest.mid(i)};
    }
    return {std::nullopt, text};
}
