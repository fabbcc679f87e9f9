// The conversation list keeps its row texts shaped between frames: what it draws from the cache
// must be what QPainter::drawText draws, pixel for pixel, and a changed row must never show
// what an earlier paint kept.
#include "app/features/chat/presentation/chat_list_row_text.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "tests/app/features/chat/presentation/chat_list_paint.h"

#include "app/core/theme/app_palette.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// Compares pictures pixel by pixel to hold cached text drawing to what QPainter draws directly.
// One test sends each TextCase through a shared ChatListTextCache twice, so that both the shaping
// paint and the cached one are checked against drawText on an equal blank canvas. The other puts a
// changed row in the model, paints it with a long-lived delegate and with a new one, and expects
// equal images. The model must hold the changed row before either delegate paints, since both work
// from the same model.
struct TextCase {
    const char* name;
    QString text;
    QRect box;
    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
    double scale = 1.0;
    bool bold = false;
};

QFont caseFont(const TextCase& c)
{
    QFont f;
    f.setPointSizeF(f.pointSizeF() * c.scale);
    if (c.bold) f.setWeight(QFont::DemiBold);
    return f;
}

// The canvas holds every case's box: the furthest right edge is 4 + 200 = 204 and the lowest is 4
// + 22 = 26. The fill is needed because a new QImage has uninitialised pixels, which would make
// equal drawings compare as different.
QImage blank() 
{
    QImage image(240, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

TEST(ChatListTextCache, DrawsWhatDrawTextDrawsFromTheFirstPaintOnAndReturnsTheAdvance)
{
    const std::vector<TextCase> cases = {
        {"fits", u"Conversation 12"_qs, QRect(4, 4, 200, 22)},
        {"elided", u"A conversation title far too long for the box it has"_qs, QRect(4, 4, 120, 22), Qt::AlignLeft | Qt::AlignVCenter, 1.0, true},
        {"exactly a few pixels", u"09:41"_qs, QRect(10, 2, 31, 20), Qt::AlignLeft | Qt::AlignVCenter, 0.85},
        {"centred count", u"99+"_qs, QRect(30, 8, 26, 18), Qt::AlignCenter, 0.75, true},
        {"box lower than the line", u"Clipped glyphs"_qs, QRect(4, 10, 200, 8)},
        {"right to left", u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD"_qs, QRect(4, 4, 200, 22)},
        {"trailing space", u"ends with space "_qs, QRect(4, 4, 200, 22), Qt::AlignCenter},
        {"line break and tab", u"two\nlines\tand a tab"_qs, QRect(4, 4, 200, 22)},
        {"mnemonic sign", u"Tom & Jerry"_qs, QRect(4, 4, 200, 22)},
        {"empty", QString(), QRect(4, 4, 200, 22)},
    };
    ChatListTextCache cache;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QFont font = caseFont(c);
        const QFontMetrics fm(font);
        // drawText does not elide, so the expected picture gets text already cut to the box width,
        // while the cache is handed the full text and has to cut it itself.
        const QString shown = fm.elidedText(c.text, Qt::ElideRight, c.box.width());
        QImage expected = blank();
        {
            QPainter p(&expected);
            p.setFont(font);
            p.setPen(Qt::darkBlue);
            p.drawText(c.box, int(c.align), shown);
        }
        const ChatListTextCache::FontId id = cache.fontId(font);
        for (int paint = 0; paint < 2; ++paint) { // shaped, then from the cache
            QImage drawn = blank();
            QPainter p(&drawn);
            const int advance = cache.drawElided(p, c.box, c.text, id, Qt::darkBlue, c.align);
            p.end();
            EXPECT_EQ(advance, fm.horizontalAdvance(shown)) << "paint " << paint;
            EXPECT_TRUE(drawn == expected) << "paint " << paint;
        }
        // Measured without a box, so for the elided case this is the width of the full title, not
        // the shorter advance that drawElided returned.
        EXPECT_EQ(cache.advance(c.text, id), fm.horizontalAdvance(c.text));
    }
}

TEST(ChatListRowPaint, ARowPaintedAgainAfterAChangeLooksAsIfPaintedFirst)
{
    // The explicit return type matters: without it the lambda would return a copy of the palette
    // instead of a reference.
    const auto palette = []() -> const AppPalette& { return AppPalette::light(); };
    ChatListRow base;
    base.id = u"c1"_qs;
    base.title = u"Dana"_qs;
    base.time = u"09:41"_qs;
    base.preview.text = u"see you at nine"_qs;
    std::vector<std::pair<const char*, ChatListRow>> variants;
    variants.emplace_back("plain", base);
    // Changes add up from here on: each variant keeps what the previous one set, so the last is
    // still unread, pinned and muted with a draft. The id stays the same throughout, so a new id
    // cannot be what tells the delegate about a change.
    ChatListRow next = base;
    next.title = u"Dana Whitfield of the long surname that cannot fit"_qs;
    variants.emplace_back("long title", next);
    next.preview.text = u"a new message"_qs;
    next.time = u"Yesterday"_qs;
    variants.emplace_back("new preview and time", next);
    next.unread = 150;
    next.pinned = true;
    variants.emplace_back("unread and pinned", next);
    next.muted = true;
    next.preview.marker = ChatPreviewParts::Marker::draft;
    variants.emplace_back("muted with a draft", next);
    next.selected = true;
    next.title = u"Dana"_qs;
    variants.emplace_back("selected", next);

    ChatListModel model;
    // Lives through all variants, so it meets each one after painting the one before; the delegate
    // made inside the loop has painted nothing yet.
    ChatListDelegate kept(model, palette);
    for (const auto& [name, row] : variants) {
        SCOPED_TRACE(name);
        model.setRows({row});
        ChatListDelegate fresh(model, palette);
        const QImage first = paintChatListRow(fresh, model);
        EXPECT_TRUE(paintChatListRow(kept, model) == first);
        EXPECT_TRUE(paintChatListRow(kept, model) == first) << "painted from the cache";
    }
    // Another width elides and places the texts anew.
    ChatListDelegate fresh(model, palette);
    EXPECT_TRUE(paintChatListRow(kept, model, 260) == paintChatListRow(fresh, model, 260));
}

} // namespace
