/*
 * Holds the sizing, selection and text rules for media in a transcript, worked out from the
 * arguments and constants alone, with no widget or stored state. Image dimensions come from the
 * message or a probe and lead to a bubble size; other rules choose a message's visible images, lay
 * out grid tiles, and give file sizes and voice durations their text.
 */
#include "app/features/chat/logic/attachments/media_rules.h"

#include <algorithm>
#include <cmath>

QSizeF imageBubbleSize(std::optional<QSize> source, double windowWidth, double devicePixelRatio)
{
    const double dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    double maxW = 0.6 * windowWidth;
    double maxH = kImageBubbleMaxHeight;
    double ratio = 4.0 / 3.0;
    // A missing or zero size skips this block, which avoids a division by zero and leaves the 4:3
    // ratio.
    if (source && source->width() >= 1 && source->height() >= 1) {
        ratio = static_cast<double>(source->width()) / source->height();
        double w = source->width() / dpr;
        double h = source->height() / dpr;
        const double longer = std::max(w, h);
        // Both sides grow by the same factor, so a tiny picture reaches the minimum on its longer
        // edge without distortion.
        if (longer < kImageBubbleMinEdge) {
            w *= kImageBubbleMinEdge / longer;
            h *= kImageBubbleMinEdge / longer;
        }
        maxW = std::min(maxW, w);
        maxH = std::min(maxH, h);
    }
    // The width obeys both limits and the height follows from it, so the ratio holds. For an
    // unknown size in a 1000 wide window, a height limit of 300 would give min(600, 400), a bubble
    // of 400x300.
    const double width = std::min(maxW, maxH * ratio);
    return {width, width / ratio};
}

std::optional<QSize> imageSourceDims(const MediaFragment& image, std::optional<QSize> probed)
{
    // The message's own dimensions win only when both are at least 1; one alone is ignored in
    // favour of the probe, which may be empty too.
    if (image.width && image.height && *image.width >= 1 && *image.height >= 1)
        return QSize(static_cast<int>(*image.width), static_cast<int>(*image.height));
    return probed;
}

QString chatImageHeroTag(const QString& messageId, int index)
{
    return QStringLiteral("chat-image-") + messageId + QLatin1Char('-') + QString::number(index);
}

std::vector<MediaFragment> visibleImagesOf(const Message& message)
{
    std::vector<MediaFragment> media;
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>()) media.push_back(*m);
    const auto stackable = [](const MediaFragment& m) { return m.kind == u"image" || m.kind == u"file" || m.kind == u"video"; };
    std::vector<MediaFragment> out;
    // Several media give all their images only if each is an image, file or video: image, file,
    // image returns two. Any other kind among them leaves just the first item, and only if it is
    // an image.
    if (media.size() > 1 && std::all_of(media.begin(), media.end(), stackable)) {
        for (const MediaFragment& m : media)
            if (m.kind == u"image") out.push_back(m);
    } else if (!media.empty() && media.front().kind == u"image") {
        out.push_back(media.front());
    }
    return out;
}

// Four images form a 2x2 square instead of a row of three and one left over; otherwise there are
// up to three columns.
int attachmentGridColumns(int imageCount) { return imageCount == 4 ? 2 : std::min(imageCount, 3); }

std::vector<QRect> attachmentGridTiles(int imageCount)
{
    std::vector<QRect> out;
    const int columns = std::max(1, attachmentGridColumns(imageCount));
    for (int i = 0; i < imageCount; ++i) {
        // Tiles fill row by row: with five images in three columns, index 4 lands in row 1, column
        // 1.
        const int row = i / columns;
        const int col = i % columns;
        out.emplace_back(col * (kAttachmentTile + kAttachmentGap), row * (kAttachmentTile + kAttachmentGap), kAttachmentTile,
                         kAttachmentTile);
    }
    return out;
}

QString attachmentFileSizeText(std::optional<int64_t> bytes)
{
    if (!bytes) return {};
    const int64_t b = *bytes;
    if (b < 1024) return QString::number(b) + QStringLiteral("B");
    // Units step by 1024: 1023 shows as "1023B", 1536 as "1.5KB".
    if (b < 1048576) return QString::number(b / 1024.0, 'f', 1) + QStringLiteral("KB");
    return QString::number(b / 1048576.0, 'f', 1) + QStringLiteral("MB");
}

int fileCardMaxWidth(double windowWidth)
{
    // The 340 cap is reached at a window width of 500; in a narrow window kFileCardMinWidth wins
    // over the 68 percent.
    return std::max(kFileCardMinWidth, static_cast<int>(std::floor(std::min(0.68 * windowWidth, 340.0))));
}

int voiceDurationSeconds(std::optional<int64_t> durationMs)
{
    const int64_t ms = std::max<int64_t>(0, durationMs.value_or(0));
    // Rounds to the nearest second, halves up: 1499 ms gives 1 and 1500 ms gives 2. A missing or
    // negative duration counts as 0.
    return static_cast<int>((ms + 500) / 1000);
}

QString voiceDurationText(std::optional<int64_t> durationMs)
{
    return QString::number(voiceDurationSeconds(durationMs)) + QChar(0x2033);
}

// The two remainders give an uneven pattern that repeats every 12 bars, between 6 at index 0 and
// 19 at index 11.
int voiceBarHeight(int index) { return 6 + 3 * (index % 4) + 2 * (index % 3); }

int voiceLitBars(std::optional<double> progress, bool active)
{
    if (!progress) return active ? kVoiceBars : 0;
    const double p = std::clamp(*progress, 0.0, 1.0);
    // Rounded up and at least 1, so a clip at progress 0 already shows one lit bar. Without any
    // progress, active alone decides between all bars and none.
    return std::max(1, static_cast<int>(std::ceil(p * kVoiceBars)));
}
