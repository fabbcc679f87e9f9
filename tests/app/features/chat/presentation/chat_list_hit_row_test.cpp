// Search hit rows draw their tile's icon by code: a pictograph that the fonts of the machine
// may not hold must never reach the text renderer.
#include "app/features/chat/presentation/chat_list_rows.h"

#include "app/core/theme/app_palette.h"

#include <QFontMetrics>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

namespace {

// Keeps every text item a painter hands over, with the font it was drawn in.
class HitRowTextRecorder : public QPaintEngine {
public:
    // Claiming every feature keeps QPainter from emulating missing ones, so text arrives as text
    // items.
    HitRowTextRecorder() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    // The item is lent for the duration of the call, so its text and font are copied out.
    void drawTextItem(const QPointF&, const QTextItem& item) override { drawn.append({item.text(), item.font()}); }
    Type type() const override { return QPaintEngine::User; }

    QList<std::pair<QString, QFont>> drawn;
};

// Routes a QPainter into the recorder, so the delegate can be run without rendering anything.
class HitRowTextDevice : public QPaintDevice {
public:
    QPaintEngine* paintEngine() const override { return &recorder; }
    // Mutable because paintEngine() is const but has to hand out a non-const engine.
    mutable HitRowTextRecorder recorder;

protected:
    // The sizes agree with each other: 360 px at 96 dpi is about 95 mm, and 80 px about 21 mm. The
    // colour count of a 32-bit device does not fit an int, hence INT_MAX.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth: return 360;
        case PdmHeight: return 80;
        case PdmWidthMM: return 95;
        case PdmHeightMM: return 21;
        case PdmNumColors: return INT_MAX;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        default: return QPaintDevice::metric(m);
        }
    }
};

// Both previews contain the query "time", so either kind of row is a real match.
ChatListRow hitRow(bool file)
{
    ChatListRow row;
    row.kind = ChatListRow::Kind::hit;
    row.id = file ? "file:m1" : "text:m1";
    row.chatId = "c1";
    row.title = "Dara Demo";
    row.time = "Sun";
    row.preview.text = file ? "notes-time.pdf" : "Any time.";
    row.query = "time";
    row.fileHit = file;
    return row;
}

} // namespace

TEST(ChatListHitRow, TheTileIconIsDrawnAndNoUnrenderableCharacterIsPainted)
{
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "file hit" : "text hit");
        ChatListModel model;
        model.setRows({hitRow(file)});
        ChatListDelegate delegate(model, []() -> const AppPalette& { return AppPalette::light(); });
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 360, 80);

        HitRowTextDevice device;
        {
            // The painter ends with this block, before the recorded items are read.
            QPainter painter(&device);
            delegate.paint(&painter, option, model.index(0));
        }
        // With nothing recorded, the loop below would pass without checking anything.
        ASSERT_FALSE(device.recorder.drawn.isEmpty());
        for (const auto& [text, font] : device.recorder.drawn) {
            const QFontMetrics metrics(font);
            // Going through UCS-4 tests a surrogate pair as one character instead of two halves no
            // font holds. Spaces are exempt, since they need no visible glyph.
            for (const char32_t c : text.toUcs4())
                EXPECT_TRUE(QChar::isSpace(c) || metrics.inFontUcs4(c))
                    << "U+" << QString::number(c, 16).toUpper().toStdString() << " in \"" << text.toStdString() << "\"";
        }

        // The glyph's stroke shows inside the 36-square tile (left 16, top 12).
        QImage image(360, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            delegate.paint(&painter, option, model.index(0));
        }
        const QColor stroke = AppPalette::light().textSecondary();
        int strokePixels = 0;
        // Covers x 16 to 51 and y 12 to 47, 1296 pixels. Lightness is compared with a tolerance
        // because antialiased strokes blend into the tile, and more than 20 near matches are
        // needed so that a few stray pixels do not count as an icon.
        for (int y = 12; y < 48; ++y)
            for (int x = 16; x < 52; ++x)
                if (qAbs(image.pixelColor(x, y).lightness() - stroke.lightness()) < 24) ++strokePixels;
        EXPECT_GT(strokePixels, 20);
    }
}
