/*
 * Turns the media of one message into boxes measured in whole pixels from (0, 0), then paints
 * those boxes and answers which one lies under a point. A constructor does all the measuring and
 * the text shaping of captions; translate() then moves the finished block to its place, and
 * paint() and the hit tests work in the moved coordinates. State that changes while the block is
 * on screen, such as pictures, upload progress, file footers and voice playback, is not stored
 * here but asked from the TranscriptMediaSource at each paint. The source may be null, in which
 * case neutral defaults are drawn. The voice bubble's size and face are free functions, so they
 * can be used without a layout.
 */
#include "app/features/chat/presentation/media/media_block_layout.h"

#include "app/core/network/env.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/shared/file_type_leading.h"
#include "app/features/chat/logic/attachments/media_rules.h"
#include "app/features/chat/logic/transcript/transcript_rows.h"
#include "app/features/chat/presentation/transcript/transcript_bubble_paint.h"
#include "app/l10n/app_localizations.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMediaRadius = 16;
constexpr int kMediaCaptionPadX = 14;
constexpr int kMediaCaptionPadY = 10;
// A file row is this icon plus kMediaRowPad above and below, 52 + 2 * 12 = 76 px; the text starts
// at 12 + 52 + 12 = 76 px from the row's left edge.
constexpr int kMediaIcon = 52;
constexpr int kMediaRowPad = 12;
// paintVoiceBubbleFace puts a 32 px control 10 px below the top, which is centred just for this
// height (10 + 32 + 10 = 52). Change both together.
constexpr int kMediaAudioHeight = 52;
constexpr int kMediaAudioWidth = 220;
constexpr int kPlaceholderIcon = 18;
constexpr int kPlaceholderPadX = 12;
constexpr int kPlaceholderPadY = 8;

// The common label stands in only for a missing name; a name that is present but empty is returned
// as it is.
QString mediaFileNameShown(const MediaFragment& f)
{
    if (!f.name) return appL10n().commonFile();
    return *f.name;
}

// Leaves its pen and a cleared brush on the painter, so callers must set their own before they
// draw on.
void mediaDrawRing(QPainter& p, const QRectF& box, std::optional<double> fraction, const QColor& color)
{
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in 1/16 degree, anticlockwise from three o'clock: 90 * 16 starts at the
    // top and a negative span runs clockwise. A fraction of 0.25 gives a span of -1440, a quarter
    // turn. Without a fraction a fixed 100 degree arc is drawn.
    if (fraction) p.drawArc(box, 90 * 16, -static_cast<int>(std::round(std::clamp(*fraction, 0.0, 1.0) * 360 * 16)));
    else p.drawArc(box, 90 * 16, -100 * 16);
}

} // namespace

// The centred part of the image, in image pixels, that fills the box without distortion. The
// larger of the two scales wins, so one side fits and the other is cropped: a 400 x 200 image in a
// 100 x 100 box has scale 0.5 and yields (100, 0, 200, 200). Image and box must not be empty,
// since their sides end up as divisors.
QRectF mediaCoverSource(const QImage& image, const QSize& box)
{
    const double scale = std::max(static_cast<double>(box.width()) / image.width(), static_cast<double>(box.height()) / image.height());
    const double w = box.width() / scale;
    const double h = box.height() / scale;
    return {(image.width() - w) / 2, (image.height() - h) / 2, w, h};
}

// The same crop as mediaCoverSource, made ahead as an image of exactly shownPx; a null image or an
// empty size gives a null image.
QImage mediaCoverScaled(const QImage& image, QSize shownPx)
{
    if (image.isNull() || shownPx.isEmpty()) return {};
    if (image.size() == shownPx) return image;
    // toAlignedRect rounds outwards to whole pixels, which may step past the image; copy() would
    // fill such a strip with blank pixels, hence the intersection.
    const QRect crop = mediaCoverSource(image, shownPx).toAlignedRect().intersected(image.rect());
    // The crop already has the target's proportions to within a pixel, so ignoring the aspect
    // ratio here hits the exact size without visible stretching.
    return image.copy(crop).scaled(shownPx, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Units step at 1024 with one decimal: 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". Megabytes
// are the largest unit, so two gibibytes read "2048.0 MB". Missing, zero and negative sizes all
// count as unknown.
QString mediaPlaceholderSizeText(std::optional<int64_t> bytes)
{
    if (!bytes || *bytes <= 0) return appL10n().chatMediaUnknownSize();
    if (*bytes < 1024) return QString::number(*bytes) + QStringLiteral(" B");
    if (*bytes < 1048576) return QString::number(*bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(*bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

// The compact form for a message in the history: one box with name and size, built from the
// message alone without a source. It stands for the first media fragment; further ones are not
// shown, and with none at all a default fragment supplies the fallback texts.
MediaBlockLayout::MediaBlockLayout(HistoryPlaceholder, const Message& message, bool mine, int windowWidth, const AppPalette& palette,
                                   bool dark)
    : message_(message), mine_(mine), dark_(dark), uploadRing_(false), palette_(palette)
{
    MediaFragment primary;
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>()) {
            primary = *m;
            break;
        }
    const AppLocalizations& l = appL10n();
    const QString name = primary.name && !primary.name->isEmpty() ? *primary.name : l.chatMediaUnnamedFile();
    const QString sizeLine = l.chatMediaSizeTapToView(mediaPlaceholderSizeText(primary.size));
    const QFontMetrics nameFm(AppTextStyles::bodyMedium().font());
    const QFontMetrics sizeFm(AppTextStyles::labelSmall().font());
    const int maxW = static_cast<int>(0.7 * windowWidth);
    // The wider of the two lines decides: icon, 8 px gap and name, or the size text. A name 100 px
    // wide asks for 18 + 8 + 100 + 24 = 150 px, after which the window's 70% limit applies.
    const int natural = std::max(kPlaceholderIcon + 8 + nameFm.horizontalAdvance(name), sizeFm.horizontalAdvance(sizeLine)) + 2 * kPlaceholderPadX;
    const int width = std::min(natural, maxW);
    // paintPlaceholder works out the same line height, paddings and 4 px gap again from the fonts,
    // so a change here must be made there too.
    const int height = 2 * kPlaceholderPadY + std::max(kPlaceholderIcon, nameFm.height()) + 4 + sizeFm.height();
    // The name is cut to its room here and painted as stored, while the size line is kept whole
    // and cut when painted.
    Element e{ElementKind::placeholder, QRect(0, 0, width, height), primary, 0, 0,
              nameFm.elidedText(name, Qt::ElideRight, width - 2 * kPlaceholderPadX - kPlaceholderIcon - 8), sizeLine};
    elements_.push_back(e);
    size_ = e.box.size();
    frame_ = e.box;
}

// The index counts media fragments only, as Element::mediaIndex does, so two clips in one message
// get different keys. paintAudio looks up the playback state under this key.
QString voiceClipKey(const Message& message, int mediaIndex)
{
    return msgRowKeyId(message) + QLatin1Char('#') + QString::number(mediaIndex);
}

// Builds the block in a fixed order: place the parts from the left edge downwards, take the total
// width, shift own parts to the right, and record the frame last. Shifting needs the final width,
// which a caption may have enlarged. Content that matches none of the branches leaves an empty
// block of size 0 x 0.
MediaBlockLayout::MediaBlockLayout(const Message& message, const BubbleContentSpec& content, bool mine, int windowWidth,
                                   int available, const AppPalette& palette, bool dark, TranscriptMediaSource* source,
                                   bool showUploadRing)
    : message_(message), mine_(mine), dark_(dark), uploadRing_(showUploadRing), palette_(palette)
{
    std::vector<std::pair<MediaFragment, int>> media;
    int index = 0;
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>()) media.emplace_back(*m, index++);
    const int captionMax = static_cast<int>(std::min(0.85 * available, 760.0));
    int bottom = 0;
    if (const auto* image = std::get_if<ImageContentSpec>(&content)) {
        layoutImage(image->image, 0, windowWidth, source);
        // QRect::bottom() is the last row inside the box, so adding 1 gives the first free row.
        // The layout helpers return the same kind of value.
        bottom = elements_.back().box.bottom() + 1;
        if (image->caption) bottom = layoutCaption(*image->caption, bottom + 4, captionMax, false, 0);
    } else if (const auto* audio = std::get_if<AudioContentSpec>(&content)) {
        layoutAudio(audio->audio, 0);
        bottom = kMediaAudioHeight;
        // Told once per layout, and only for a clip whose length the message does not carry,
        // rather than at every paint.
        if (source && !audio->audio.duration) source->audioShown(message);
    } else if (const auto* file = std::get_if<FileContentSpec>(&content)) {
        bottom = layoutFileRows({{file->file, 0}}, 0, 0, windowWidth, true);
        // No gap is added: the caption joins the card, and layoutCaption puts a divider on this
        // row. The card's width is already settled by layoutFileRows.
        if (file->caption) bottom = layoutCaption(*file->caption, bottom, captionMax, true, cardBox_.width());
    } else if (const auto* stack = std::get_if<AttachmentsContentSpec>(&content)) {
        std::vector<std::pair<MediaFragment, int>> images;
        std::vector<std::pair<MediaFragment, int>> others;
        // Pictures go to the grid and the rest to rows beneath it, each group in message order.
        // Their media indexes therefore need not follow the order on screen.
        for (const auto& m : media) (m.first.kind == u"image" ? images : others).push_back(m);
        if (!images.empty()) {
            layoutGrid(images, 0);
            bottom = gridBox_.bottom() + 1;
        }
        if (!others.empty()) {
            // Attachment indexes run through the pictures first and the files after them. With
            // pictures at media indexes 0 and 2 and a file at 1, the pictures get attachment
            // indexes 0 and 1 and the file gets 2, while its media index stays 1.
            bottom = layoutFileRows(others, static_cast<int>(images.size()), images.empty() ? 0 : bottom + 4, windowWidth, false);
            if (stack->caption) bottom = layoutCaption(*stack->caption, bottom, captionMax, true, cardBox_.width());
        } else if (stack->caption) {
            bottom = layoutCaption(*stack->caption, bottom + 4, captionMax, false, 0);
        }
    }
    int width = 0;
    for (const Element& e : elements_) width = std::max(width, e.box.right() + 1);
    // An unused box is a null QRect whose right() is -1, so it adds 0 and needs no check.
    width = std::max({width, cardBox_.right() + 1, captionBox_.right() + 1, gridBox_.right() + 1});
    size_ = QSize(width, bottom);
    // Own media line up on the right edge of the block.
    if (mine_) {
        // The grid and the card move as wholes by their own distance: in a block 260 px wide, a
        // 200 px grid shifts by 60 while a 260 px card stays. dividers_ hold only heights and take
        // their x from cardBox_ when painted, so they need no shift.
        const int gridShift = gridBox_.isNull() ? 0 : width - gridBox_.width();
        const int cardShift = cardBox_.isNull() ? 0 : width - cardBox_.width();
        for (Element& e : elements_) {
            if (e.kind == ElementKind::tile) e.box.translate(gridShift, 0);
            if (e.kind == ElementKind::fileRow || e.kind == ElementKind::fileCard) e.box.translate(cardShift, 0);
        }
        if (!gridBox_.isNull()) gridBox_.translate(gridShift, 0);
        if (!cardBox_.isNull()) {
            cardBox_.translate(cardShift, 0);
            if (captionInCard_) {
                captionBox_.translate(cardShift, 0);
                // The text is drawn from captionOrigin_, not from captionBox_, so the two must
                // move together.
                captionOrigin_ += QPoint(cardShift, 0);
            }
        }
        // A caption with its own bubble lines up by its own width, independent of the media above
        // it.
        if (!captionInCard_ && !captionBox_.isNull()) {
            const int dx = width - captionBox_.width();
            captionBox_.translate(dx, 0);
            captionOrigin_ += QPoint(dx, 0);
        }
    }
    frame_ = QRect(QPoint(0, 0), size_);
}

// The box is fixed here from the dimensions known now, and paintImage crops whatever picture
// arrives to fill it. A size probed later takes effect only in a new layout.
void MediaBlockLayout::layoutImage(const MediaFragment& image, int mediaIndex, int windowWidth, TranscriptMediaSource* source)
{
    const std::optional<QSize> probed = source ? source->probedSize(image) : std::nullopt;
    const double dpr = source ? source->devicePixelRatio() : 1.0;
    const QSizeF s = imageBubbleSize(imageSourceDims(image, probed), windowWidth, dpr);
    Element e{ElementKind::image, QRect(0, 0, static_cast<int>(std::round(s.width())), static_cast<int>(std::round(s.height()))), image,
              mediaIndex, 0, {}, {}};
    elements_.push_back(e);
}

void MediaBlockLayout::layoutGrid(const std::vector<std::pair<MediaFragment, int>>& images, int top)
{
    // Tiles are used by position, so at least one rectangle per picture must come back.
    const std::vector<QRect> tiles = attachmentGridTiles(static_cast<int>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        elements_.push_back({ElementKind::tile, tiles[i].translated(0, top), images[i].first, images[i].second, static_cast<int>(i), {}, {}});
        // united() with a null rectangle returns the other one, so the first tile starts the box.
        gridBox_ = gridBox_.united(elements_.back().box);
    }
}

// Stacks the files as rows of one card, all equally wide, and returns the first free row below. A
// standalone file becomes a fileCard and the others fileRow; painting and hit testing use that to
// choose the upload index.
int MediaBlockLayout::layoutFileRows(const std::vector<std::pair<MediaFragment, int>>& files, int firstAttachment, int top,
                                     int windowWidth, bool standalone)
{
    QFont nameFont = AppTextStyles::bodyMedium().font();
    nameFont.setWeight(QFont::Medium);
    const QFontMetrics fm(nameFont);
    const int maxW = fileCardMaxWidth(windowWidth);
    int width = kFileCardMinWidth;
    for (const auto& f : files)
        width = std::max(width, fm.horizontalAdvance(mediaFileNameShown(f.first)) + kMediaIcon + 3 * kMediaRowPad);
    // Applied after the minimum, so in a narrow window the maximum wins.
    width = std::min(width, maxW);
    int y = top;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) {
            // The line takes a pixel row of its own between two files: two rows from top 0 put it
            // at 76, start the second row at 77 and end at 153.
            dividers_.push_back(y);
            y += 1;
        }
        const int rowH = kMediaIcon + 2 * kMediaRowPad;
        Element e{standalone ? ElementKind::fileCard : ElementKind::fileRow, QRect(0, y, width, rowH), files[i].first,
                  files[i].second, firstAttachment + static_cast<int>(i), {}, attachmentFileSizeText(files[i].first.size)};
        const int textW = width - kMediaIcon - 3 * kMediaRowPad;
        // The name may wrap to two lines, so it gets twice the text width, less one average
        // character because a wrapped first line is seldom filled to its end.
        e.name = fm.elidedText(mediaFileNameShown(files[i].first), Qt::ElideRight, textW * 2 - fm.averageCharWidth());
        // Must come before push_back, which stores a copy.
        measureFileText(e);
        elements_.push_back(e);
        y += rowH;
    }
    cardBox_ = QRect(0, top, width, y - top);
    return y;
}

// Shapes the caption once and keeps the result for painting. In a card it takes the card's full
// width and extends the card; otherwise it gets a bubble as wide as its widest line. Returns the
// first free row below.
int MediaBlockLayout::layoutCaption(const QString& text, int top, int maxWidth, bool insideCard, int cardWidth)
{
    caption_ = text;
    captionInCard_ = insideCard;
    const QFont font = AppTextStyles::bodyMedium().font();
    // The floor of 40 px keeps the wrapping width positive however narrow the space is.
    const int textMax = std::max(40, (insideCard ? cardWidth : maxWidth) - 2 * kMediaCaptionPadX);
    auto layout = std::make_shared<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->beginLayout();
    double y = 0;
    double widest = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // A QTextLine has no usable height or text width until its own width is set, so this comes
        // before both are read.
        line.setLineWidth(textMax);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout->endLayout();
    captionLayout_ = layout;
    int y0 = top;
    if (insideCard) {
        // The divider takes the row at top and the caption starts one below. With top 76 and one
        // 20 px line, the box runs from 77 for 40 px and 117 is returned.
        dividers_.push_back(top);
        y0 += 1;
    }
    const int w = insideCard ? cardWidth : static_cast<int>(std::ceil(widest)) + 2 * kMediaCaptionPadX;
    captionBox_ = QRect(0, y0, w, static_cast<int>(std::ceil(y)) + 2 * kMediaCaptionPadY);
    captionOrigin_ = QPoint(kMediaCaptionPadX, y0 + kMediaCaptionPadY);
    // Makes the card's bubble reach behind the caption, which is why paint() draws no second
    // bubble for it.
    if (insideCard) cardBox_ = cardBox_.united(captionBox_);
    return captionBox_.bottom() + 1;
}

void MediaBlockLayout::layoutAudio(const MediaFragment& audio, int mediaIndex)
{
    // For audio the size text holds the clip's duration. The width is the same for any length of
    // clip and must agree with voiceBubbleSize().
    elements_.push_back({ElementKind::audio, QRect(0, 0, std::clamp(kMediaAudioWidth, 120, 280), kMediaAudioHeight), audio, mediaIndex, 0,
                         {}, voiceDurationText(audio.duration)});
}

// Moves whatever is kept in block coordinates, adding to earlier moves. The name and footer boxes
// of a file are relative to their row and must stay as they are; a new field in block coordinates
// has to be added here.
void MediaBlockLayout::translate(QPoint offset)
{
    for (Element& e : elements_) e.box.translate(offset);
    if (!gridBox_.isNull()) gridBox_.translate(offset);
    if (!cardBox_.isNull()) cardBox_.translate(offset);
    if (!captionBox_.isNull()) captionBox_.translate(offset);
    for (int& y : dividers_) y += offset.y();
    captionOrigin_ += offset;
    frame_.translate(offset);
}

// Dividers, captions and the gaps between parts belong to no element and give null. The pointer
// refers into elements_ and lives no longer than the layout.
const MediaBlockLayout::Element* MediaBlockLayout::elementAt(QPoint point) const
{
    for (const Element& e : elements_)
        if (e.box.contains(point)) return &e;
    return nullptr;
}

int MediaBlockLayout::mediaIndexAt(QPoint point) const
{
    const Element* e = elementAt(point);
    return e ? e->mediaIndex : -1;
}

// Paints from back to front: grid, card with its dividers, elements, caption. The card's bubble
// has to precede the file rows, or it would cover them.
void MediaBlockLayout::paint(QPainter& p, TranscriptMediaSource* source, int hoveredMedia, bool tagHovered) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QColor ownFill = palette_.bubbleOutgoing();
    const QColor fill = mine_ ? ownFill : palette_.bubbleIncoming();
    const QColor border = mine_ ? palette_.bubbleOutgoingBorder() : palette_.bubbleIncomingBorder();
    if (!gridBox_.isNull()) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(gridBox_), kMediaRadius, kMediaRadius);
        p.save();
        // One clip for the whole grid rounds its outer corners and leaves the edges between tiles
        // square.
        p.setClipPath(clip);
        for (const Element& e : elements_)
            if (e.kind == ElementKind::tile) paintImage(p, e, source, true);
        p.restore();
    }
    if (!cardBox_.isNull()) {
        paintTranscriptBubble(p, cardBox_, kMediaRadius, fill, border);
        p.setPen(QPen(border, 1));
        // The half pixel centres a 1 px pen on its row, so the line stays sharp with antialiasing;
        // the ends stop short of the card's border.
        for (int y : dividers_) p.drawLine(QPointF(cardBox_.left() + 1, y + 0.5), QPointF(cardBox_.right(), y + 0.5));
    }
    for (const Element& e : elements_) {
        switch (e.kind) {
        case ElementKind::image: paintImage(p, e, source, false); break;
        case ElementKind::fileCard:
        case ElementKind::fileRow: paintFile(p, e, source, e.mediaIndex == hoveredMedia, tagHovered && e.mediaIndex == hoveredMedia); break;
        case ElementKind::audio: paintAudio(p, e, source); break;
        case ElementKind::placeholder: paintPlaceholder(p, e, e.mediaIndex == hoveredMedia); break;
        // Already painted under the grid's clip above.
        case ElementKind::tile: break;
        }
    }
    if (captionLayout_) {
        if (!captionInCard_) paintTranscriptBubble(p, captionBox_, kMediaRadius, fill, border);
        p.setPen(palette_.textPrimary());
        // The layout takes its colour from the painter's pen, which is why it is set just before.
        captionLayout_->draw(&p, captionOrigin_);
    }
    p.restore();
}

void MediaBlockLayout::paintBrokenTile(QPainter& p, const QRect& r, const QString& text) const
{
    p.fillRect(r, palette_.surfaceMuted());
    // With a text the icon is larger and moves up 10 px to leave room for the line below it. Tiles
    // pass an empty text and get the small icon alone.
    const int icon = text.isEmpty() ? 24 : 32;
    const QRectF glyph(r.center().x() - icon / 2.0, r.center().y() - icon / 2.0 - (text.isEmpty() ? 0 : 10), icon, icon * 0.8);
    p.setPen(QPen(palette_.mediaPlaceholderIcon(), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(glyph, 3, 3);
    p.drawLine(glyph.bottomLeft() + QPointF(3, -4), glyph.center() + QPointF(0, 2));
    p.drawLine(glyph.center() + QPointF(0, 2), glyph.topRight() + QPointF(-3, 6));
    if (text.isEmpty()) return;
    QFont f = AppTextStyles::labelSmall().font();
    const QFontMetrics fm(f);
    p.setFont(f);
    p.setPen(palette_.textSecondary());
    p.drawText(QRect(r.left() + 4, static_cast<int>(glyph.bottom()) + 4, r.width() - 8, fm.height()), Qt::AlignCenter,
               fm.elidedText(text, Qt::ElideRight, r.width() - 8));
}

// Shows the picture, a broken mark or a muted fill while there is neither, then lays the sending
// or failed state over it.
void MediaBlockLayout::paintImage(QPainter& p, const Element& e, TranscriptMediaSource* source, bool tile) const
{
    const double dpr = source ? source->devicePixelRatio() : 1.0;
    // The source is asked in device pixels: a box 200 px wide at a ratio of 1.5 asks for 300.
    const QSize shownPx(static_cast<int>(std::round(e.box.width() * dpr)), static_cast<int>(std::round(e.box.height() * dpr)));
    const MediaImageState state = source ? source->shownImage(e.fragment, shownPx, tile) : MediaImageState{};
    p.save();
    if (!tile) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(e.box), kMediaRadius, kMediaRadius);
        // setClipPath replaces the current clip, so a tile must not set one: it would lose the
        // rounded outline of the grid.
        p.setClipPath(clip);
    }
    if (!state.image.isNull()) {
        p.drawImage(QRectF(e.box), state.image, mediaCoverSource(state.image, e.box.size()));
    } else if (state.failed) {
        paintBrokenTile(p, e.box, tile ? QString()
                                       : (state.retryable ? appL10n().chatImageLoadFailedTapToRetry() : appL10n().chatImageLoadFailed()));
    } else {
        p.fillRect(e.box, palette_.surfaceMuted());
    }
    // Upload overlays only on media that has no address yet.
    const bool pending = e.fragment.url.isEmpty();
    // While the message is sending, a tile loses its overlay as soon as it has an address, whereas
    // a single picture keeps it until the status changes. uploadRing_ switches off only this
    // overlay, not the one for failure.
    if (message_.localStatus == LocalStatus::sending && uploadRing_ && (pending || !tile)) {
        p.fillRect(e.box, palette_.mediaScrim());
        // A single picture reports progress under the client message id, a tile under a key with
        // its attachment index. Without a client id the key is empty, no fraction is asked for,
        // and the ring shows its fixed arc.
        const QString key = message_.clientMsgId ? (tile ? attachmentUploadKey(*message_.clientMsgId, e.attachmentIndex) : *message_.clientMsgId)
                                                 : QString();
        const int ring = tile ? 24 : 32;
        const QRectF r(e.box.center().x() - ring / 2.0, e.box.center().y() - ring / 2.0, ring, ring);
        mediaDrawRing(p, r, source && !key.isEmpty() ? source->uploadFraction(key) : std::nullopt, palette_.onAccent());
    } else if (message_.localStatus == LocalStatus::failed && (pending || !tile)) {
        p.fillRect(e.box, palette_.mediaScrimStrong());
        p.setPen(palette_.onAccent());
        p.setFont(AppTextStyles::labelSmall().font());
        // Failed tiles are only darkened; the text is for a single picture.
        if (!tile) p.drawText(e.box.adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextWordWrap, appL10n().chatImageSendFailedTapToHandle());
    }
    p.restore();
    if (!tile) {
        // Drawn after restore(), because the picture's clip would cut off the outer part of the
        // stroke.
        paintTranscriptOutline(p, e.box, kMediaRadius, palette_.border());
        p.setBrush(Qt::NoBrush);
    }
}

// Works out the texts' places once per layout, relative to the row's top left corner, so that
// painting and the hit test on the tag agree.
void MediaBlockLayout::measureFileText(Element& e)
{
    const int textLeft = 2 * kMediaRowPad + kMediaIcon;
    const int textW = e.box.width() - 1 - kMediaRowPad - textLeft;
    QFont nameFont = AppTextStyles::bodyMedium().font();
    nameFont.setWeight(QFont::Medium);
    const QFontMetrics fm(nameFont);
    e.paintedName = fm.elidedText(e.name, Qt::ElideRight, textW * 2 - fm.averageCharWidth());
    // The footer follows the lines really used. With a 20 px name font it starts at 11 + 20 + 4 =
    // 35 for one line and at 55 for two, while nameBox always has room for two.
    const int nameLines = fm.horizontalAdvance(e.paintedName) > textW ? 2 : 1;
    e.nameBox = QRect(textLeft, kMediaRowPad - 1, textW, fm.height() * 2);
    const QFontMetrics sfm(AppTextStyles::labelSmall().font());
    e.footerLine = QRect(textLeft, kMediaRowPad - 1 + fm.height() * nameLines + 4, textW, sfm.height());
    const int tagW = sfm.horizontalAdvance(appL10n().chatFileDownloaded());
    // The tag is placed whether or not the file is downloaded; the + 1 makes its last pixel
    // coincide with the line's, as right() is inclusive.
    e.footerTag = QRect(e.footerLine.right() - tagW + 1, e.footerLine.top(), tagW, e.footerLine.height());
}

// Derived from the row's present position at each call, so the result stays right after
// translate().
MediaBlockLayout::FileFooterBoxes MediaBlockLayout::fileFooterBoxes(const Element& e)
{
    const QPoint at = e.box.topLeft();
    return {e.footerLine.translated(at), e.footerTag.translated(at)};
}

// Gives the local path only when the tag is really on screen: over a file, inside the tag's box,
// with no transfer running. These conditions mirror paintFile and must change with it.
std::optional<QString> MediaBlockLayout::downloadedTagAt(QPoint point, TranscriptMediaSource* source) const
{
    const Element* e = elementAt(point);
    if (!e || !source || (e->kind != ElementKind::fileCard && e->kind != ElementKind::fileRow)) return std::nullopt;
    if (!fileFooterBoxes(*e).tag.contains(point)) return std::nullopt;
    // -1 marks a file that is the message's only media; rows of a stack pass their attachment
    // index. paintFile asks with the same rule.
    const FileFooterState footer = source->fileFooter(message_, e->fragment, e->kind == ElementKind::fileRow ? e->attachmentIndex : -1);
    if (footer.transferring) return std::nullopt;
    return footer.downloadedPath;
}

void MediaBlockLayout::paintFile(QPainter& p, const Element& e, TranscriptMediaSource* source, bool hovered, bool tagHovered) const
{
    if (hovered) {
        p.save();
        QPainterPath clip;
        // The tint is clipped to the whole card, not to the row, so that it follows the rounded
        // corners at the card's ends and stays square between rows.
        clip.addRoundedRect(QRectF(cardBox_), kMediaRadius, kMediaRadius);
        p.setClipPath(clip);
        p.fillRect(e.box, palette_.tintSubtle());
        p.restore();
    }
    const QRectF icon(e.box.left() + kMediaRowPad, e.box.top() + kMediaRowPad, kMediaIcon, kMediaIcon);
    paintFileTypeIcon(p, icon, e.fragment.name, e.fragment.mime, dark_);
    const FileFooterBoxes boxes = fileFooterBoxes(e);
    const int textLeft = boxes.line.left();
    const int textW = boxes.line.width();
    QFont nameFont = AppTextStyles::bodyMedium().font();
    nameFont.setWeight(QFont::Medium);
    p.setFont(nameFont);
    p.setPen(palette_.textPrimary());
    p.drawText(e.nameBox.translated(e.box.topLeft()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, e.paintedName);
    const int uploadIndex = e.kind == ElementKind::fileRow ? e.attachmentIndex : -1;
    const FileFooterState footer = source ? source->fileFooter(message_, e.fragment, uploadIndex) : FileFooterState{};
    QFont small = AppTextStyles::labelSmall().font();
    const int footerY = boxes.line.top();
    const int smallHeight = boxes.line.height();
    p.setFont(small);
    p.setPen(palette_.textSecondary());
    p.drawText(boxes.line, Qt::AlignLeft | Qt::AlignVCenter, e.sizeText);
    // A running transfer hides both the tag and the cloud and shows the bar instead. A downloaded
    // copy takes precedence over the cloud mark.
    if (footer.downloadedPath && !footer.transferring) {
        // Underlined in the stronger colour while the pointer is on it: a click reveals the copy.
        small.setUnderline(tagHovered);
        p.setFont(small);
        p.setPen(tagHovered ? palette_.textSecondary() : palette_.textTertiary());
        p.drawText(boxes.tag, Qt::AlignRight | Qt::AlignVCenter, appL10n().chatFileDownloaded());
    } else if (footer.cloudOnly && !footer.transferring) {
        // A cloud outline: the file is only on the service.
        const QPointF c(textLeft + textW - 9, footerY + smallHeight / 2.0);
        // Its outline made once: simplifying the three shapes cost more than stroking them.
        static const QPainterPath cloud = [] {
            QPainterPath parts;
            parts.addEllipse(QPointF(-4, -1), 4, 4);
            parts.addEllipse(QPointF(1, -3), 5, 5);
            parts.addRoundedRect(QRectF(-8, -1, 16, 6), 3, 3);
            return parts.simplified();
        }();
        p.setPen(QPen(palette_.textTertiary(), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(cloud.translated(c));
    }
    if (footer.transferring) {
        const QRectF bar(textLeft, footerY + smallHeight + 4, textW, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(palette_.surfaceMuted());
        p.drawRoundedRect(bar, 1.5, 1.5);
        p.setBrush(palette_.accent());
        // A transfer of unknown progress shows as a bar filled to 30%.
        const double f = footer.fraction.value_or(0.3);
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * std::clamp(f, 0.0, 1.0), bar.height()), 1.5, 1.5);
    }
}

void MediaBlockLayout::paintAudio(QPainter& p, const Element& e, TranscriptMediaSource* source) const
{
    const VoiceClipState state = source ? source->voice(voiceClipKey(message_, e.mediaIndex)) : VoiceClipState{};
    // The order is the priority: a spinner hides everything else, and a clip without an address
    // shows the hourglass even if it is marked as playing.
    const VoiceBubbleControl control = state.spinner              ? VoiceBubbleControl::spinner
                                       : e.fragment.url.isEmpty() ? VoiceBubbleControl::hourglass // not uploaded yet
                                       : state.playing            ? VoiceBubbleControl::pause
                                                                  : VoiceBubbleControl::play;
    // Progress counts only while playing and with a duration of at least 1; a missing duration
    // counts as 0, and voiceLitBars then gets no progress, just the playing flag.
    const std::optional<double> progress = state.playing && e.fragment.duration.value_or(0) >= 1 ? std::optional<double>(state.progress.value_or(0))
                                                                                                  : std::nullopt;
    paintVoiceBubbleFace(p, e.box, palette_, mine_, control, voiceLitBars(progress, state.playing), e.sizeText);
}

QSize voiceBubbleSize()
{
    return {std::clamp(kMediaAudioWidth, 120, 280), kMediaAudioHeight};
}

// Draws the bubble from its two ends, control at the left and duration at the right; the bars
// share what remains between them.
void paintVoiceBubbleFace(QPainter& p, const QRect& box, const AppPalette& palette, bool mine, VoiceBubbleControl kind, int lit,
                          const QString& durationText)
{
    paintTranscriptBubble(p, box, kMediaRadius, mine ? palette.bubbleOutgoing() : palette.bubbleIncoming(),
                          mine ? palette.bubbleOutgoingBorder() : palette.bubbleIncomingBorder());
    const QRectF control(box.left() + 14, box.top() + 10, 32, 32);
    const QColor accent = palette.accent();
    const QPointF c = control.center();
    switch (kind) {
    case VoiceBubbleControl::spinner:
        mediaDrawRing(p, control.adjusted(4, 4, -4, -4), std::nullopt, accent);
        break;
    case VoiceBubbleControl::hourglass: {
        p.setPen(QPen(palette.textTertiary(), 1.6));
        p.setBrush(Qt::NoBrush);
        // The corners run top left, top right, bottom left, bottom right, so the outline crosses
        // itself and forms two triangles meeting in the middle.
        QPolygonF glass({c + QPointF(-6, -8), c + QPointF(6, -8), c + QPointF(-6, 8), c + QPointF(6, 8)});
        p.drawPolygon(glass);
        break;
    }
    case VoiceBubbleControl::pause:
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(c.x() - 7, c.y() - 8, 5, 16), 1.5, 1.5);
        p.drawRoundedRect(QRectF(c.x() + 2, c.y() - 8, 5, 16), 1.5, 1.5);
        break;
    case VoiceBubbleControl::play:
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        p.drawPolygon(QPolygonF({c + QPointF(-5, -8), c + QPointF(8, 0), c + QPointF(-5, 8)}));
        break;
    }
    const QFont tabular = AppTextStyles::labelSmall().font();
    const QFontMetrics fm(tabular);
    const int durW = fm.horizontalAdvance(durationText);
    const QRect duration(box.right() - 14 - durW + 1, box.top(), durW, box.height());
    p.setFont(tabular);
    p.setPen(palette.textSecondary());
    p.drawText(duration, Qt::AlignVCenter | Qt::AlignRight, durationText);
    const double waveLeft = control.right() + 8;
    const double waveRight = duration.left() - 8;
    // In a box 220 px wide at x 0 the wave starts at 46 + 8 = 54; a duration 30 px wide starts at
    // 176, so the wave ends at 168 and the bars share 114 px. A longer duration text makes the
    // bars narrower.
    const double share = (waveRight - waveLeft) / kVoiceBars;
    QColor on = accent;
    on.setAlphaF(0.7);
    QColor off = palette.textTertiary();
    off.setAlphaF(0.4);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < kVoiceBars; ++i) {
        const double h = voiceBarHeight(i);
        // One pixel of each share is the gap to the next bar, but a bar never gets thinner than 1
        // px.
        const QRectF bar(waveLeft + i * share + 0.5, box.center().y() - h / 2, std::max(1.0, share - 1), h);
        p.setBrush(i < lit ? on : off);
        p.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    }
}

void MediaBlockLayout::paintPlaceholder(QPainter& p, const Element& e, bool hovered) const
{
    // Inset by half a pen width, so the 1 px border lies wholly inside the element's box.
    const QRectF frame = QRectF(e.box).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(mine_ ? palette_.bubbleOutgoingBorder() : palette_.bubbleIncomingBorder(), 1));
    p.setBrush(mine_ ? palette_.bubbleOutgoing() : palette_.bubbleIncoming());
    p.drawRoundedRect(frame, kMediaRadius, kMediaRadius);
    // The tint goes over the fill but under the icon and texts, which are drawn later.
    if (hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette_.tintSubtle());
        p.drawRoundedRect(frame, kMediaRadius, kMediaRadius);
    }
    const QFontMetrics nameFm(AppTextStyles::bodyMedium().font());
    const int lineH = std::max(kPlaceholderIcon, nameFm.height());
    const QRectF icon(e.box.left() + kPlaceholderPadX, e.box.top() + kPlaceholderPadY + (lineH - kPlaceholderIcon) / 2.0, kPlaceholderIcon,
                      kPlaceholderIcon);
    // The kind's outline: a picture, a film, a microphone or a page.
    p.setPen(QPen(palette_.textTertiary(), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF g = icon.adjusted(2, 2, -2, -2);
    // Kinds other than image, video and audio get the page with a folded corner.
    const QString& kind = e.fragment.kind;
    if (kind == u"image") {
        p.drawRoundedRect(g, 2, 2);
        p.drawPolyline(QPolygonF({QPointF(g.left() + 1, g.bottom() - 2), QPointF(g.left() + g.width() * 0.4, g.center().y()),
                                  QPointF(g.left() + g.width() * 0.65, g.bottom() - 4), QPointF(g.right() - 1, g.center().y() + 1)}));
        p.drawEllipse(QPointF(g.right() - 4, g.top() + 4), 1.5, 1.5);
    } else if (kind == u"video") {
        p.drawRoundedRect(g, 2, 2);
        p.drawLine(QPointF(g.left() + 3.5, g.top()), QPointF(g.left() + 3.5, g.bottom()));
        p.drawLine(QPointF(g.right() - 3.5, g.top()), QPointF(g.right() - 3.5, g.bottom()));
    } else if (kind == u"audio") {
        const QRectF capsule(g.center().x() - 3, g.top(), 6, g.height() * 0.6);
        p.drawRoundedRect(capsule, 3, 3);
        // From 200 degrees over 140 to 340, passing 270 at the bottom: the open cradle below the
        // microphone's capsule.
        p.drawArc(QRectF(g.center().x() - 6, g.top() + 2, 12, g.height() * 0.6), 200 * 16, 140 * 16);
        p.drawLine(QPointF(g.center().x(), g.top() + g.height() * 0.8), QPointF(g.center().x(), g.bottom()));
    } else {
        const double fold = g.width() * 0.35;
        p.drawPolygon(QPolygonF({QPointF(g.left() + 1.5, g.top()), QPointF(g.right() - fold, g.top()), QPointF(g.right() - 1.5, g.top() + fold),
                                 QPointF(g.right() - 1.5, g.bottom()), QPointF(g.left() + 1.5, g.bottom())}));
    }
    const int textLeft = static_cast<int>(icon.right()) + 8;
    p.setFont(AppTextStyles::bodyMedium().font());
    p.setPen(palette_.textPrimary());
    // The width left here equals the one the name was cut to in the constructor, the box less two
    // paddings, the icon and the 8 px gap, so the stored text fits.
    p.drawText(QRect(textLeft, e.box.top() + kPlaceholderPadY, e.box.right() - kPlaceholderPadX - textLeft + 1, lineH),
               Qt::AlignLeft | Qt::AlignVCenter, e.name);
    const QFontMetrics sizeFm(AppTextStyles::labelSmall().font());
    p.setFont(AppTextStyles::labelSmall().font());
    p.setPen(palette_.textSecondary());
    p.drawText(QRect(e.box.left() + kPlaceholderPadX, e.box.top() + kPlaceholderPadY + lineH + 4, e.box.width() - 2 * kPlaceholderPadX,
                     sizeFm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, sizeFm.elidedText(e.sizeText, Qt::ElideRight, e.box.width() - 2 * kPlaceholderPadX));
}
