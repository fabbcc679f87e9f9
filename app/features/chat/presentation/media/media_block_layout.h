#pragma once
// The media of one transcript row measured and painted: the image bubble, the attachment grid
// with its file rows and caption, the file card and the voice bubble. What changes while the
// row stands (decoded pictures, transfers, playback) is read from the media source at paint
// time; the layout only holds geometry.

#include "app/core/models/message.h"
#include "app/core/theme/app_palette.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "app/features/chat/logic/transcript/bubble_content.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTextLayout>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

struct MediaImageState {
    QImage image;            // null until decoded
    bool failed = false;     // the broken tile shows
    bool retryable = false;  // "Couldn't load · tap to retry"
};

struct FileFooterState {
    bool transferring = false;
    std::optional<double> fraction; // none: indeterminate
    std::optional<QString> downloadedPath;
    bool cloudOnly = false; // only after a settled negative answer of the cache
};

// What painted media read while they stand: pictures, transfers and playback.
class TranscriptMediaSource {
public:
    virtual ~TranscriptMediaSource() = default;
    // The picture of an image fragment decoded to cover decodePx; starts its load when missing.
    virtual MediaImageState image(const MediaFragment& fragment, int decodePx) = 0;
    // A grid tile's picture: a cover thumbnail with its short side at decodePx, the broken tile
    // at the first failure (tiles have no retry).
    virtual MediaImageState thumbnail(const MediaFragment& fragment, int decodePx) { return image(fragment, decodePx); }
    // The picture as painted in a box of shownPx device pixels: cropped to cover it and at its
    // size when the source has such a copy, else the decoded picture (scaled as it is drawn).
    virtual MediaImageState shownImage(const MediaFragment& fragment, QSize shownPx, bool tile)
    {
        const int decodePx = std::max(shownPx.width(), shownPx.height());
        return tile ? thumbnail(fragment, decodePx) : image(fragment, decodePx);
    }
    // Dimensions a decode found for a fragment that came without any.
    virtual std::optional<QSize> probedSize(const MediaFragment& fragment) const = 0;
    virtual VoiceClipState voice(const QString& key) const = 0;
    // attachmentIndex: the row's place among the message's attachments; -1 for a single file card.
    virtual FileFooterState fileFooter(const Message& message, const MediaFragment& fragment, int attachmentIndex) = 0;
    // The upload fraction under a key; none while unknown.
    virtual std::optional<double> uploadFraction(const QString& key) const = 0;
    virtual double devicePixelRatio() const = 0;
    // A voice clip of the message was laid out (clips without a length get measured).
    virtual void audioShown(const Message&) {}
};

// The part of a picture that covers a box of the given size, centred (a picture of the box's
// aspect is all of it).
QRectF mediaCoverSource(const QImage& image, const QSize& box);
// The picture cropped to cover a box of shownPx and scaled to it smoothly.
QImage mediaCoverScaled(const QImage& image, QSize shownPx);

// The voice clip's key: the row key and the fragment's place in the message.
QString voiceClipKey(const Message& message, int mediaIndex);
// The voice bubble's face as the transcript draws it: the frame (own or incoming fill and
// border), the control, twelve bars of which the first `lit` are lit, and the length text.
enum class VoiceBubbleControl { spinner, hourglass, pause, play };
QSize voiceBubbleSize();
void paintVoiceBubbleFace(QPainter& p, const QRect& box, const AppPalette& palette, bool mine, VoiceBubbleControl control, int lit,
                          const QString& durationText);
// The size line of a history placeholder: "Unknown size", "512 B", "1.5 KB", "2.0 MB".
QString mediaPlaceholderSizeText(std::optional<int64_t> bytes);

class MediaBlockLayout {
public:
    enum class ElementKind { image, tile, fileCard, fileRow, audio, placeholder };
    struct Element {
        ElementKind kind;
        QRect box;
        MediaFragment fragment;
        int mediaIndex = 0;      // among the message's media fragments
        int attachmentIndex = 0; // images first, file rows after
        QString name;            // file name as shown (two lines at most)
        QString sizeText;
        // A file's name as painted, its two-line box and its footer's boxes, from the element's
        // top left: measured once, not at every paint.
        QString paintedName;
        QRect nameBox;
        QRect footerLine;
        QRect footerTag;
    };

    // windowWidth: the window's logical width; available: the width a bubble may take.
    MediaBlockLayout(const Message& message, const BubbleContentSpec& content, bool mine, int windowWidth, int available,
                     const AppPalette& palette, bool dark, TranscriptMediaSource* source, bool showUploadRing);
    // The stand-in of media restored from history without a copy here: the first media's kind
    // icon and name, its size and "tap to view".
    struct HistoryPlaceholder {};
    MediaBlockLayout(HistoryPlaceholder, const Message& message, bool mine, int windowWidth, const AppPalette& palette, bool dark);

    QSize size() const { return size_; }
    // Moves every box by offset (the layout starts at 0, 0).
    void translate(QPoint offset);
    const std::vector<Element>& elements() const { return elements_; }
    // The media index under the point, -1 between tiles or outside any attachment.
    int mediaIndexAt(QPoint point) const;
    const Element* elementAt(QPoint point) const;
    bool contains(QPoint point) const { return frame_.contains(point); }
    const QString& captionText() const { return caption_; }
    // The saved copy's path when the point lies on a file's "Downloaded" tag.
    std::optional<QString> downloadedTagAt(QPoint point, TranscriptMediaSource* source) const;

    // Where a file's footer line and its "Downloaded" tag (when shown) stand.
    struct FileFooterBoxes {
        QRect line;
        QRect tag;
    };
    static FileFooterBoxes fileFooterBoxes(const Element& e);

    // tagHovered: the pointer is on the hovered file's "Downloaded" tag.
    void paint(QPainter& p, TranscriptMediaSource* source, int hoveredMedia, bool tagHovered = false) const;

private:
    void layoutImage(const MediaFragment& image, int mediaIndex, int windowWidth, TranscriptMediaSource* source);
    void layoutGrid(const std::vector<std::pair<MediaFragment, int>>& images, int top);
    int layoutFileRows(const std::vector<std::pair<MediaFragment, int>>& files, int firstAttachment, int top, int windowWidth,
                       bool standalone);
    int layoutCaption(const QString& text, int top, int maxWidth, bool insideCard, int cardWidth);
    void layoutAudio(const MediaFragment& audio, int mediaIndex);
    static void measureFileText(Element& e);

    void paintImage(QPainter& p, const Element& e, TranscriptMediaSource* source, bool tile) const;
    void paintFile(QPainter& p, const Element& e, TranscriptMediaSource* source, bool hovered, bool tagHovered) const;
    void paintAudio(QPainter& p, const Element& e, TranscriptMediaSource* source) const;
    void paintPlaceholder(QPainter& p, const Element& e, bool hovered) const;
    void paintBrokenTile(QPainter& p, const QRect& r, const QString& text) const;

    Message message_;
    bool mine_;
    bool dark_;
    bool uploadRing_;
    const AppPalette& palette_;
    QSize size_;
    QRect frame_;
    std::vector<Element> elements_;
    QRect gridBox_;
    QRect cardBox_;          // the file card or block, when there is one
    std::vector<int> dividers_; // y of the 1-pixel lines inside the card
    QString caption_;
    QRect captionBox_;       // the caption bubble, or the caption's area inside the card
    bool captionInCard_ = false;
    std::shared_ptr<QTextLayout> captionLayout_;
    QPoint captionOrigin_;
};
