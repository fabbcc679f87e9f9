// A bubble drawn by its corners and plain fills gives the very pixels of one antialiased rounded
// rectangle, over a varied backdrop, for every palette's bubble colours, many sizes and places,
// and in both canvas formats a window paints into.
#include "app/core/theme/app_palette.h"
#include "app/features/chat/presentation/transcript/transcript_bubble_paint.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace {

// Every pixel different from its neighbours, so a blend that differs anywhere shows.
QImage bubbleBackdrop(QSize size, QImage::Format format)
{
    QImage image(size, format);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 5 + y * 53) % 256, (x * 91 + y * 29) % 256));
    return image;
}

struct BubbleColours {
    std::optional<QColor> fill; // none: the outline alone, as a code block's box
    QColor border;
};

std::vector<BubbleColours> bubbleColours()
{
    std::vector<BubbleColours> out;
    for (const AppPalette* palette : {&AppPalette::light(), &AppPalette::dark()}) {
        out.push_back({palette->bubbleOutgoing(), palette->bubbleOutgoingBorder()});
        out.push_back({palette->bubbleIncoming(), palette->bubbleIncomingBorder()});
        out.push_back({palette->encryptedBubbleOutgoing(), palette->encryptedBorderOutgoing()});
        out.push_back({palette->encryptedBubbleIncoming(), palette->encryptedBorderIncoming()});
        // The soft border and a translucent own fill take the plain path; they must still match.
        out.push_back({palette->bubbleIncoming(), palette->hairline()});
        out.push_back({QColor(0x30, 0x80, 0xC0, 0xB0), palette->bubbleOutgoingBorder()});
        out.push_back({std::nullopt, palette->border()});
    }
    return out;
}

// The first pixel where the two differ, for the failure message; empty when they are equal.
QString firstDifference(const QImage& a, const QImage& b)
{
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                return QStringLiteral("(%1, %2): %3 against %4").arg(x).arg(y).arg(a.pixel(x, y), 8, 16).arg(b.pixel(x, y), 8, 16);
    return {};
}

TEST(TranscriptBubblePaint, SamePixelsAsOneRoundedRectangle)
{
    const QSize canvas(460, 420);
    // Around two corners' width (34 for a bubble, 18 for a code block) and four (68, 36), where the
    // box starts being drawn in pieces and its fill too, and well past.
    const std::vector<int> widths = {12, 17, 18, 19, 33, 34, 35, 61, 257, 420};
    const std::vector<int> heights = {10, 18, 34, 35, 36, 40, 67, 68, 69, 101, 380};
    // Where the box stands, and how far the painter is moved first (a row's place in the view).
    const std::vector<std::pair<QPoint, QPoint>> places = {{{0, 0}, {0, 0}}, {{7, 3}, {0, 0}}, {{13, 2}, {19, 23}}, {{0, 0}, {-5, 17}}};
    int compared = 0;
    // A bubble's radius and a code block's.
    for (const int radius : {16, 8})
    for (const QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
        const QImage backdrop = bubbleBackdrop(canvas, format);
        // Two canvases for the whole run: the backdrop copied in, not a picture made a case.
        QImage expected(canvas, format);
        QImage painted(canvas, format);
        for (const BubbleColours& colours : bubbleColours())
            for (const int w : widths)
                for (const int h : heights)
                    for (const auto& [at, shift] : places) {
                        const QRect box(at, QSize(w, h));
                        std::memcpy(expected.bits(), backdrop.constBits(), static_cast<size_t>(backdrop.sizeInBytes()));
                        {
                            QPainter p(&expected);
                            p.setRenderHint(QPainter::Antialiasing);
                            p.translate(shift);
                            p.setPen(QPen(colours.border, 1));
                            p.setBrush(colours.fill ? QBrush(*colours.fill) : QBrush(Qt::NoBrush));
                            p.drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
                        }
                        std::memcpy(painted.bits(), backdrop.constBits(), static_cast<size_t>(backdrop.sizeInBytes()));
                        {
                            QPainter p(&painted);
                            p.setRenderHint(QPainter::Antialiasing);
                            p.translate(shift);
                            if (colours.fill) paintTranscriptBubble(p, box, radius, *colours.fill, colours.border);
                            else paintTranscriptOutline(p, box, radius, colours.border);
                        }
                        ASSERT_TRUE(expected == painted)
                            << firstDifference(expected, painted).toStdString() << " box " << w << "x" << h << " at " << at.x() << "," << at.y() << " moved " << shift.x() << "," << shift.y() << " radius " << radius << " fill "
                            << (colours.fill ? colours.fill->name(QColor::HexArgb).toStdString() : "none") << " border " << colours.border.name(QColor::HexArgb).toStdString()
                            << " format " << format;
                        ++compared;
                    }
    }
    EXPECT_GT(compared, 0);
}

// What the painter is left with is what the bubble's text and footer are drawn with next: the
// pieces must not leave a clip behind.
TEST(TranscriptBubblePaint, LeavesNoClipBehind)
{
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintTranscriptBubble(p, QRect(10, 10, 150, 150), 16, Qt::white, Qt::gray);
    EXPECT_FALSE(p.hasClipping());
    p.fillRect(QRect(0, 0, 200, 200), Qt::black);
    p.end();
    EXPECT_EQ(image.pixel(100, 100), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(199, 199), qRgb(0, 0, 0));
}

} // namespace
