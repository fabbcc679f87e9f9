/*
 * Measures one transcript row for a given width and keeps the resulting rectangles, so that
 * painting, hit testing and text selection read the same geometry. The constructor chooses by row
 * kind between a centred pill, a media block and a bubble that stacks quote, text, cards,
 * reactions and footer. An unread divider is added last as a band on top, and the stored
 * rectangles below it are not moved. Instead paint() shifts the painter by band_, hitAt() and
 * textPositionAt() subtract it from the point, and the wide table rectangles are handed out with
 * it added.
 */
#include "app/features/chat/presentation/transcript/transcript_row_layout.h"

#include "app/core/models/agent_ask.h"
#include "app/core/text/message_preview.h"
#include "app/features/chat/presentation/transcript/bubble_markdown.h"
#include "app/features/chat/presentation/transcript/transcript_bubble_paint.h"
#include "app/features/chat/presentation/writing_aids/bubble_annex_layout.h"
#include "app/core/text/system_line.h"
#include "app/core/theme/app_theme.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/features/chat/logic/transcript/message_time_format.h"
#include "app/features/chat/logic/transcript/status_glyph.h"
#include "app/l10n/app_localizations.h"

#include <QDateTime>
#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextOption>
#include <QTextTable>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTranscriptRowInset = 16;
constexpr int kTranscriptAvatarSize = 32;
constexpr int kTranscriptAvatarGap = 8;
constexpr int kTranscriptBubblePadX = 14;
constexpr int kTranscriptBubblePadY = 10;
constexpr int kTranscriptBubbleRadius = 16;
constexpr int kTranscriptCodeRadius = 8;
constexpr int kTranscriptCopyButton = 28;
constexpr int kTranscriptChipHeight = 24;
constexpr int kTranscriptChipLabelMax = 120; // px of the count or name beside the emoji

// Joins the text fragments with nothing between them and skips the other kinds. The result is
// empty when there is no text, which the constructor takes as the sign to use a generic line or to
// hide the row.
QString transcriptJoinedText(const Message& m)
{
    QString out;
    for (const Fragment& f : m.fragments)
        if (const auto* t = f.as<TextFragment>()) out += t->text;
    return out;
}

// The icon arrives as the integer value of a StatusGlyphIcon; a value with no case here draws
// nothing. The shape is inset by 1 px so the pen stays inside the box: the 12 px box of a pill
// leaves 10 px to draw in.
void transcriptDrawIcon(QPainter& p, const QRectF& box, int icon, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.3);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF r = box.adjusted(1, 1, -1, -1);
    const QPointF c = r.center();
    switch (static_cast<StatusGlyphIcon>(icon)) {
    case StatusGlyphIcon::checkCircleOutline:
        p.drawEllipse(r);
        p.drawPolyline(QPolygonF({QPointF(r.left() + r.width() * 0.28, c.y()), QPointF(c.x() - 0.5, r.bottom() - r.height() * 0.3),
                                  QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.32)}));
        break;
    case StatusGlyphIcon::cancelOutlined:
        p.drawEllipse(r);
        p.drawLine(r.topLeft() + QPointF(3, 3), r.bottomRight() - QPointF(3, 3));
        p.drawLine(r.topRight() + QPointF(-3, 3), r.bottomLeft() + QPointF(3, -3));
        break;
    case StatusGlyphIcon::block:
        p.drawEllipse(r);
        p.drawLine(r.topLeft() + QPointF(2, 2), r.bottomRight() - QPointF(2, 2));
        break;
    case StatusGlyphIcon::warningAmber:
        p.drawPolygon(QPolygonF({QPointF(c.x(), r.top()), r.bottomRight(), r.bottomLeft()}));
        p.drawLine(QPointF(c.x(), r.top() + 4), QPointF(c.x(), r.bottom() - 3.5));
        break;
    case StatusGlyphIcon::schedule:
        p.drawEllipse(r);
        p.drawLine(c, QPointF(c.x(), r.top() + 3));
        p.drawLine(c, QPointF(r.right() - 3, c.y()));
        break;
    case StatusGlyphIcon::infoOutline:
        p.drawEllipse(r);
        p.drawLine(QPointF(c.x(), c.y() - 0.5), QPointF(c.x(), r.bottom() - 3));
        p.drawPoint(QPointF(c.x(), r.top() + 3));
        break;
    case StatusGlyphIcon::lock:
        p.drawRect(QRectF(r.left() + 1, c.y() - 1, r.width() - 2, r.height() / 2 + 1));
        // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is the upper half of the
        // ellipse, the bow above the lock's body.
        p.drawArc(QRectF(r.left() + 3, r.top(), r.width() - 6, r.height() - 2), 0, 180 * 16);
        break;
    }
    p.restore();
}

// The tick covers 9 by 7 px, starting 2 px below the given point. It leaves its pen set on the
// painter, so whoever draws afterwards has to choose a pen again.
void transcriptDrawCheck(QPainter& p, QPointF at, const QColor& color)
{
    p.setPen(QPen(color, 1.4));
    p.drawPolyline(QPolygonF({at + QPointF(0, 6), at + QPointF(3, 9), at + QPointF(9, 2)}));
}

} // namespace

// The whole layout happens here, in one pass for one width; another width or input needs a new
// object. The branches set height_ and the rectangles, and the divider step at the end relies on
// that height being final.
TranscriptRowLayout::TranscriptRowLayout(const TranscriptRowInput& input, int width, const AppPalette& palette, bool dark)
    : palette_(palette), dark_(dark), width_(width), kind_(input.kind), mine_(input.facts.isMine),
      status_(input.message.localStatus), spinner_(input.showSendingSpinner), stream_(input.markdownStream)
{
    const Message& m = input.message;
    const AppLocalizations& l10n = appL10n();
    // Points into the input's message, so it is for use during construction and must not be stored
    // in a member.
    const Json* metadata = m.metadata ? &*m.metadata : nullptr;
    switch (input.kind) {
    case RowKind::systemNotice:
        layoutSystemLine(encryptedNoticeLine(l10n, m.metaKind().value_or(QString())), std::nullopt, true, QString());
        break;
    case RowKind::permissionResult: {
        // Looks for a string at the top level first and then under "payload". A top-level value of
        // another type does not stop the search: {"outcome": 1, "payload": {"outcome": "x"}} gives
        // "x". The contains() tests must come first, because operator[] on a const Json may not be
        // used with a missing key.
        const auto read = [&](const char* key) -> std::optional<QString> {
            if (!metadata || !metadata->is_object()) return std::nullopt;
            if (metadata->contains(key) && (*metadata)[key].is_string()) return QString::fromStdString((*metadata)[key].get<std::string>());
            if (metadata->contains("payload") && (*metadata)["payload"].is_object()) {
                const Json& payload = (*metadata)["payload"];
                if (payload.contains(key) && payload[key].is_string()) return QString::fromStdString(payload[key].get<std::string>());
            }
            return std::nullopt;
        };
        const auto outcome = read("outcome");
        const auto operation = read("operation");
        const auto normal = outcome ? normalizePermissionOutcome(*outcome) : std::nullopt;
        // The receipt line needs both a recognised outcome and an operation. If one is missing the
        // row falls back to the message's own text, and to a generic sentence when that is empty
        // too.
        if (normal && operation) {
            // The check mark is the starting value, so an outcome not named in the tests below is
            // shown with it.
            int icon = static_cast<int>(StatusGlyphIcon::checkCircleOutline);
            if (*normal == PermissionReceiptOutcome::denied || *normal == PermissionReceiptOutcome::autoDenied)
                icon = static_cast<int>(StatusGlyphIcon::block);
            else if (*normal == PermissionReceiptOutcome::failed) icon = static_cast<int>(StatusGlyphIcon::warningAmber);
            else if (*normal == PermissionReceiptOutcome::expired) icon = static_cast<int>(StatusGlyphIcon::schedule);
            layoutSystemLine(permissionReceiptLine(l10n, *normal, operationLabel(l10n, *operation)), icon, false, QString());
        } else {
            const QString text = transcriptJoinedText(m);
            layoutSystemLine(text.isEmpty() ? l10n.agentPermissionResultGeneric() : text, std::nullopt, false, QString());
        }
        break;
    }
    case RowKind::systemEvent:
        layoutSystemLine(systemMessageLine(l10n, metadata).value_or(transcriptJoinedText(m)), std::nullopt, false, QString());
        break;
    case RowKind::systemUnsupported:
        layoutSystemLine(resolveSystemText(metadata), std::nullopt, false, QString());
        break;
    case RowKind::injectedSystem: {
        const QString text = transcriptJoinedText(m);
        // Text of nothing but whitespace gives a row of height 0. paint() returns at once for it
        // and the unread divider is left off.
        if (text.trimmed().isEmpty()) height_ = 0;
        else layoutSystemLine(text, std::nullopt, false, QString());
        break;
    }
    case RowKind::recallNotice:
        // An empty action string tells layoutSystemLine to reserve no room and set no click area,
        // so a notice that can't be edited again has no link for hitAt() to find.
        layoutSystemLine(l10n.chatRecallNoticeSelf(), std::nullopt, false, input.canReedit ? l10n.chatRecallReedit() : QString());
        break;
    case RowKind::mediaPlaceholder: {
        // A bubble of its own on the sender's side: the media's name, size and "tap to view".
        const int windowWidth = input.windowWidth > 0 ? input.windowWidth : width_;
        media_ = std::make_shared<MediaBlockLayout>(MediaBlockLayout::HistoryPlaceholder{}, m, mine_, windowWidth, palette_, dark_);
        const QSize size = media_->size();
        // Own media sits 12 px from the right edge and other people's 12 px from the left. In a
        // row 400 px wide, own media 200 px wide starts at 188.
        const int left = mine_ ? width_ - 12 - size.width() : 12;
        media_->translate(QPoint(left, 4));
        bubble_ = QRect(QPoint(left, 4), size);
        plainText_ = previewForMessage(m.fragments, metadata);
        // QRect::bottom() is the last row inside the rectangle, so the 1 gives the edge and the 4
        // is the margin below. Media 100 px high at y 4 has bottom 103 and makes a row of 108.
        height_ = bubble_.bottom() + 1 + 4;
        break;
    }
    case RowKind::message:
        layoutBubble(input);
        break;
    }
    // This must follow the switch, since it tests and extends the finished height. With a divider
    // 24 px high at y 8 the bottom is 31, band_ is 36, and a row of 50 becomes 86. The rectangles
    // already laid out stay where they are; users of them account for band_.
    if (input.unreadDivider && height_ > 0) {
        const QFontMetrics fm(AppTextStyles::labelSmall().font());
        const int w = fm.horizontalAdvance(l10n.chatUnreadEntryDivider()) + 24;
        const int h = std::max(24, fm.height() + 8);
        divider_ = QRect((width_ - w) / 2, 8, w, h);
        band_ = divider_.bottom() + 5;
        height_ += band_;
    }
}

// Lays out a centred pill with an optional icon before the text and an optional action after it.
// The lock wins over the other icons, then comes the fixed icon, and failing both a status glyph
// at the start of the text is used.
void TranscriptRowLayout::layoutSystemLine(const QString& text, std::optional<int> fixedIcon, bool lockIcon, const QString& action)
{
    pillText_ = text;
    pillIcon_ = fixedIcon;
    pillLock_ = lockIcon;
    // The glyph is taken off the text once it becomes an icon, so it is not shown twice or copied.
    // With a fixed icon or the lock the text stays exactly as given.
    if (!pillIcon_ && !lockIcon) {
        auto [icon, rest] = splitLeadingStatusGlyph(text);
        if (icon) {
            pillIcon_ = static_cast<int>(*icon);
            pillText_ = rest;
        }
    }
    if (lockIcon) pillIcon_ = static_cast<int>(StatusGlyphIcon::lock);
    plainText_ = pillText_;
    pillAction_ = action;
    const QFontMetrics fm(AppTextStyles::labelSmall().font());
    const QFontMetrics afm([] { QFont f = AppTextStyles::labelSmall().font(); f.setWeight(QFont::Medium); return f; }());
    const int iconW = pillIcon_ ? 16 : 0;
    const int actionW = action.isEmpty() ? 0 : afm.horizontalAdvance(action) + 16;
    // What is left for the text after the row insets, 12 px of padding on both sides, the icon and
    // the action. A row of 400 px with neither icon nor action leaves 400 - 32 - 24 = 344. The
    // floor of 40 keeps wrapping possible in a very narrow row.
    const int maxText = std::max(40, width_ - 2 * kTranscriptRowInset - 24 - iconW - actionW);
    // The height of 10000 is just room for wrapping; the rectangle that comes back holds the size
    // the wrapped text really takes. paintSystemLine() has to draw with the same font and flags,
    // or the text would break differently from what was measured.
    const QRect textBounds = fm.boundingRect(QRect(0, 0, maxText, 10000), Qt::TextWordWrap | Qt::AlignCenter, pillText_);
    const int pillW = textBounds.width() + iconW + actionW + 24;
    const int pillH = std::max(24, textBounds.height() + 8);
    pill_ = QRect((width_ - pillW) / 2, 6, pillW, pillH);
    pillTextRect_ = QRect(pill_.left() + 12 + iconW, pill_.top() + (pillH - textBounds.height()) / 2, textBounds.width(), textBounds.height());
    // actionW holds the label plus 16 px: 8 are the gap after the text and the other 8 widen the
    // area that can be clicked.
    if (!action.isEmpty()) pillActionRect_ = QRect(pillTextRect_.right() + 8, pill_.top() + 2, actionW - 8, pillH - 4);
    // The pill starts at y 6 and keeps 6 px free below: a height of 24 has bottom 29 and gives a
    // row of 36.
    height_ = pill_.bottom() + 7;
}

// The mentions of a plain bubble in the link colour, at their places in textOf(message); a text
// that holds an agent's marker is one plain span, and a text other than the message's own (a
// preview line) has no mentions to colour.
QList<QTextLayout::FormatRange> TranscriptRowLayout::mentionFormats(const Message& message, const QString& text,
                                                                    int shownLength) const
{
    QList<QTextLayout::FormatRange> out;
    const QString raw = textOf(message);
    // The offsets below are counted over the message's fragments, so they fit only when the text
    // is exactly what textOf() returns. For other text no ranges are given, rather than ranges
    // that colour the wrong letters.
    if (hasAskMarker(raw) || raw != text) return out;
    QTextCharFormat mention;
    mention.setForeground(message.isE2eeEncrypted() ? palette_.encryptedAccent() : palette_.accent());
    int at = 0;
    for (const Fragment& f : message.fragments) {
        int length = 0;
        if (const auto* t = f.as<TextFragment>()) length = static_cast<int>(t->text.size());
        else if (const auto* m = f.as<MentionFragment>()) {
            // A mention takes one character more than its display name: "Ann" counts as 4. The
            // count has to match textOf(), or the mentions after it would be coloured at shifted
            // places.
            length = 1 + static_cast<int>(m->display.value_or(QString()).size());
            // The shown text can be shorter than the message, so the range is cut at its end. A
            // mention of 4 characters at 10 in a shown text of 12 gets a length of 2, and one
            // starting at 12 or later gets no range.
            if (at < shownLength) out.append({at, std::min(length, shownLength - at), mention});
        } else if (f.as<UnsupportedFragment>()) length = static_cast<int>(appL10n().previewUnsupported().size());
        at += length;
    }
    return out;
}

// Lays the text out from left and top and returns the width it needs, which layoutBubble uses to
// shrink the bubble around it. Markdown fills docs_, wideTables_ and codeBlocks_; plain text adds
// one entry to paragraphs_. Markdown longer than kBubbleMarkdownMaxChars takes the plain path.
int TranscriptRowLayout::layoutTextContent(const Message& message, const QString& text, bool markdown, int left, int top, int maxWidth)
{
    if (markdown && text.size() <= kBubbleMarkdownMaxChars) {
        std::vector<BubbleMarkdownPiece*> pieces;
        // Declared outside the branch that fills it because pieces holds plain pointers: it has to
        // live until stackBubbleMarkdown has read them.
        BubbleMarkdownPiece whole;
        if (stream_) {
            // A streamed reply: the blocks its last chunks settled stay laid out in their documents.
            layOutBubbleMarkdownStreamed(*stream_, text, message, mine_, palette_, dark_);
            for (BubbleMarkdownPiece& piece : stream_->settled) pieces.push_back(&piece);
            pieces.push_back(&stream_->open);
        } else {
            whole.doc = std::make_shared<QTextDocument>();
            whole.doc->setDocumentMargin(0);
            layOutBubbleMarkdown(*whole.doc, text, message, mine_, palette_, dark_, whole.codes);
            pieces.push_back(&whole);
        }
        // The last argument is the room a wide table's scroll bar takes below the cells, the same
        // gap and thickness that wideTableBarRect() uses.
        const BubbleMarkdownStack stack = stackBubbleMarkdown(pieces, maxWidth, kTableBarGap + kTableBarThickness);
        markdownWidth_ = stack.width;
        // The stack numbers its documents from 0, while wideTables_ refers to positions in docs_.
        // Adding the size docs_ had before keeps the two in step.
        const int first = static_cast<int>(docs_.size());
        for (const BubbleMarkdownStack::Doc& d : stack.docs)
            docs_.push_back({d.doc, QPoint(left, top), d.top, d.contentFrom, d.base, d.length});
        for (const BubbleMarkdownStack::WideTable& w : stack.wideTables)
            wideTables_.push_back({first + w.doc, w.cells, w.visible, w.overflow});
        // Code boxes are moved to their place right here, whereas a document keeps its place in
        // origin and its offset within the stack in top. That is why the two are shifted
        // separately at the end of layoutBubble.
        for (const BubbleMarkdownStack::Code& code : stack.codes) codeBlocks_.push_back({code.source, code.box.translated(left, top)});
        return stack.width;
    }
    const QFont body = AppTextStyles::bodyLarge().font();
    int y = top;
    int widest = 0;
    {
        Paragraph para;
        // A text layout breaks lines only at line separators: each line break becomes one, so
        // positions in the layout stay positions in the text.
        QString shown = bubbleShownText(text);
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        para.layout = std::make_unique<QTextLayout>(shown, body);
        para.layout->setFormats(mentionFormats(message, text, static_cast<int>(shown.size())));
        QTextOption option;
        // A word longer than the line, such as a long address, may break anywhere; otherwise it
        // would run past the bubble's edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        para.layout->setTextOption(option);
        para.layout->beginLayout();
        qreal lineY = 0;
        // A 1 MB text still lays out: lines past the cap are not built.
        constexpr int kMaxLines = 4000;
        int lines = 0;
        for (QTextLine line = para.layout->createLine(); line.isValid() && lines < kMaxLines; line = para.layout->createLine(), ++lines) {
            line.setLineWidth(maxWidth);
            line.setPosition(QPointF(0, lineY));
            lineY += line.height();
            // The natural width is what the line's text really uses, not the width it was allowed,
            // so a short message gets a narrow bubble. Rounding up keeps a fraction of a pixel
            // from being lost: 81.2 becomes 82.
            widest = std::max(widest, static_cast<int>(std::ceil(line.naturalTextWidth())));
        }
        para.layout->endLayout();
        para.origin = QPoint(left, y);
        y += static_cast<int>(std::ceil(lineY));
        paragraphs_.push_back(std::move(para));
    }
    return widest;
}

// Works downwards with y as the top of the next part. The content is first laid out at x 0,
// because an own bubble is aligned to the right and its left edge is unknown until the width of
// text, quote, cards, reactions and footer is settled. Media leaves early for layoutMediaBubble,
// after the time, avatar and name have been placed.
void TranscriptRowLayout::layoutBubble(const TranscriptRowInput& input)
{
    const Message& m = input.message;
    int y = 0;
    if (input.facts.showTime) {
        timePill_ = formatMessageTimestamp(m.emittedAt);
        const QFontMetrics fm(AppTextStyles::labelSmall().font());
        const int w = fm.horizontalAdvance(timePill_) + 20;
        timePillRect_ = QRect((width_ - w) / 2, 12, w, fm.height() + 6);
        // bottom() plus 13 leaves 12 px free under the pill. With a font 14 px high the pill is 20
        // px, its bottom is 31, and the next part starts at 44.
        y = timePillRect_.bottom() + 13;
    }
    const bool media = firstMedia(m).has_value();
    y += media ? 8 : 4;
    const bool avatars = !input.hideAvatars;
    // Hidden avatars give their column back to the bubble instead of leaving it blank.
    const int avatarSpace = avatars ? kTranscriptAvatarSize + kTranscriptAvatarGap : 0;
    const int available = width_ - 2 * kTranscriptRowInset - avatarSpace;
    const int bubbleMax = static_cast<int>(textBubbleMaxWidth(available, false, false));
    // An own message that failed gives up 24 px, because its badge stands left of the bubble and
    // would otherwise have no room when the text is wide. The floor of 40 keeps the width usable
    // in a narrow row.
    const int contentMax = std::max(40, bubbleMax - 2 * kTranscriptBubblePadX - (status_ == LocalStatus::failed && mine_ ? 24 : 0));
    if (avatars) {
        if (input.avatar) {
            avatarOptions_ = *input.avatar;
        } else {
            avatarOptions_.name = m.senderDisplayName.value_or(QString()).trimmed();
            avatarOptions_.toneKey = m.senderId;
        }
        // Set after both branches, so a size that came with the input does not disagree with the
        // rectangle below.
        avatarOptions_.size = kTranscriptAvatarSize;
        avatar_ = QRect(mine_ ? width_ - kTranscriptRowInset - kTranscriptAvatarSize : kTranscriptRowInset, y, kTranscriptAvatarSize, kTranscriptAvatarSize);
    }
    // The name is placed after the avatar took its y, so the avatar's top lines up with the name
    // and the bubble starts beneath it. A sender without a display name is shown by id.
    if (input.isGroup && !mine_) {
        senderName_ = m.senderDisplayName.value_or(m.senderId);
        const QFontMetrics fm(AppTextStyles::labelSmall().font());
        senderNameRect_ = QRect(kTranscriptRowInset + avatarSpace + 4, y, available, fm.height());
        y += fm.height() + 2;
    }

    // Text, or until the media views exist, the preview line of the media.
    const BubbleContentSpec content = computeBubbleContent(m);
    // These four kinds are drawn by a MediaBlockLayout, so none of the text, annex, reaction or
    // inner footer steps below run for them.
    if (std::holds_alternative<ImageContentSpec>(content) || std::holds_alternative<AttachmentsContentSpec>(content)
        || std::holds_alternative<AudioContentSpec>(content) || std::holds_alternative<FileContentSpec>(content))
        return layoutMediaBubble(input, content, y, avatarSpace, available);
    QString text;
    bool markdown = false;
    if (std::holds_alternative<TextContentSpec>(content)) {
        // An agent's question and reply markers are for the client, never shown.
        text = stripAskMarkers(textOf(m));
        markdown = rendersAsMarkdown(m, mine_, text);
    } else if (const auto* sticker = std::get_if<StickerContentSpec>(&content); sticker && !sticker->hit.sticker) {
        text = appL10n().stickerPreview();
    } else {
        text = previewForMessage(m.fragments, m.metadata ? &*m.metadata : nullptr);
    }
    plainText_ = text;
    if (std::holds_alternative<TextContentSpec>(content)) annex_ = std::make_shared<BubbleAnnexLayout>(m, text, palette_, contentMax, input.annexNames);
    // The quote stands above the text, so it has to be laid out first: the height it returns
    // decides where the text starts. Without an annex that is 0.
    const int quoteSpace = annex_ ? annex_->layoutQuote(0, y + kTranscriptBubblePadY) : 0;
    const int contentTop = y + kTranscriptBubblePadY + quoteSpace;
    encrypted_ = m.isE2eeEncrypted();
    ownFill_ = dark_ ? input.ownFillDark : input.ownFillLight;
    softBorder_ = input.softBorder;
    // The embed stands in for the text: when a height callback is given for text content,
    // layoutTextContent is not called and no cards are laid out below.
    const bool embedded = input.embedHeightFor && std::holds_alternative<TextContentSpec>(content);
    int contentWidth = 0;
    if (embedded) {
        const int w = std::min(kEmbedMaxWidth, contentMax);
        // The widget is asked for its height at the exact width it will get. At least 1 px is
        // kept, so a height of 0 or less still leaves a rectangle that is not empty.
        embed_ = QRect(0, contentTop, w, std::max(1, input.embedHeightFor(w)));
        contentWidth = w;
    } else if (!annex_ || annex_->showsContent()) {
        contentWidth = layoutTextContent(m, text, markdown, 0, contentTop, contentMax);
    }
    // A short reply to a long quote is widened to the quote, since the quote was laid out against
    // contentMax and not against the text.
    if (annex_ && !annex_->quoteRect().isNull()) contentWidth = std::max(contentWidth, annex_->quoteRect().width());

    // The lowest edge of whatever was laid out. With no text at all it stays at contentTop, and
    // cards or reactions start from there.
    int contentBottom = contentTop;
    for (const Paragraph& p : paragraphs_)
        contentBottom = std::max(contentBottom, p.origin.y() + static_cast<int>(std::ceil(p.layout->boundingRect().height())));
    for (const CodeBlock& c : codeBlocks_) contentBottom = std::max(contentBottom, c.box.bottom() + 1);
    for (const MarkdownDoc& d : docs_) contentBottom = std::max(contentBottom, d.origin.y() + static_cast<int>(std::ceil(d.top + d.doc->size().height())));
    // Cards go below the text and the annex returns the new lowest edge; it is also given
    // contentWidth as the text has left it.
    if (embedded) contentBottom = std::max(contentBottom, embed_.bottom() + 1);
    else if (annex_) contentBottom = annex_->layoutCards(0, contentBottom, contentWidth);

    // Reactions sit inside text bubbles, under the text.
    const QFontMetrics chipFm(AppTextStyles::labelSmall().font());
    int chipX = 0;
    int chipY = contentBottom + 4;
    for (const ReactionSummary& r : input.reactions) {
        // A reaction with no count gets no chip, so places in reactions_ can differ from places in
        // input.reactions: with counts 0 and 2 the second reaction is chip 0. The index hitAt()
        // reports is the chip's.
        if (r.count <= 0) continue;
        Chip chip;
        chip.emoji = r.emoji;
        chip.label = QString::number(r.count);
        chip.mine = r.reactedByMe;
        QStringList names;
        for (const QString& id : r.reactorIds) {
            const QString name = input.reactorNames.value(id).trimmed();
            if (!name.isEmpty()) names.append(name);
        }
        // A single reaction shows who made it in place of the number, if the name is known;
        // otherwise it shows "1". With more than one, the known names go to the tooltip and the
        // number stays.
        if (r.count == 1 && names.size() == 1) chip.label = names.front();
        else if (r.count > 1) chip.tooltip = names.join(QStringLiteral("、"));
        chip.shownLabel = chipFm.elidedText(chip.label, Qt::ElideRight, kTranscriptChipLabelMax);
        const int w = chipFm.horizontalAdvance(chip.emoji + QLatin1Char(' ') + chip.shownLabel) + 16;
        if (chipX > 0 && chipX + w > contentMax) {
            chipX = 0;
            chipY += kTranscriptChipHeight + 4;
        }
        chip.box = QRect(chipX, chipY, w, kTranscriptChipHeight);
        chipX += w + 4;
        contentWidth = std::max(contentWidth, chipX);
        reactions_.push_back(chip);
    }
    if (!reactions_.empty()) contentBottom = chipY + kTranscriptChipHeight + 4;

    // Footer: the time and, for own messages, the receipt mark; a spinner while sending.
    QFont xs = AppTextStyles::labelXs().font();
    const QFontMetrics xfm(xs);
    footerTime_ = m.emittedAt == 0 ? QString() : QDateTime::fromMSecsSinceEpoch(m.emittedAt).time().toString(QStringLiteral("HH:mm"));
    // While sending there is no time, just the 12 px spinner or nothing. After that the width is
    // the time, and for own messages another 4 px gap and 12 px for the mark; paintBubble counts
    // back from the right edge on the same numbers.
    const int footerW = status_ == LocalStatus::sending ? (spinner_ ? 12 : 0)
                                                        : xfm.horizontalAdvance(footerTime_) + (mine_ ? 4 + 12 : 0);
    const int footerH = std::max(12, xfm.height());
    contentWidth = std::max(contentWidth, footerW);
    // The upper limit comes after the widening steps, so neither a wide quote nor the gap after
    // the last chip can push the bubble past contentMax.
    contentWidth = std::min(contentWidth, contentMax);
    const int bubbleW = contentWidth + 2 * kTranscriptBubblePadX;
    const int bubbleH = contentBottom - y + 4 + footerH + kTranscriptBubblePadY;
    // Own bubbles are measured from the right: in a row of 400 px with avatars, a bubble of 200 px
    // starts at 400 - 16 - 40 - 200 = 144. Other people's start at a fixed left edge.
    int bubbleLeft = mine_ ? width_ - kTranscriptRowInset - avatarSpace - bubbleW : kTranscriptRowInset + avatarSpace;
    // The badge is 18 px square and leaves 6 px to the bubble, at half its height. It uses the 24
    // px that contentMax gave up above.
    if (mine_ && status_ == LocalStatus::failed) failedBadge_ = QRect(bubbleLeft - 24, y + bubbleH / 2 - 9, 18, 18);
    bubble_ = QRect(bubbleLeft, y, bubbleW, bubbleH);
    footer_ = QRect(bubble_.right() - kTranscriptBubblePadX - footerW + 1, bubble_.bottom() - kTranscriptBubblePadY - footerH + 1, footerW, footerH);

    // Move the content into the bubble.
    const QPoint shift(bubbleLeft + kTranscriptBubblePadX, 0);
    for (Paragraph& p : paragraphs_) {
        p.origin += shift;
        for (auto& link : p.links) link.first.translate(shift);
    }
    for (CodeBlock& c : codeBlocks_) c.box.translate(shift);
    for (MarkdownDoc& d : docs_) d.origin += shift;
    for (Chip& c : reactions_) c.box.translate(shift);
    if (annex_) annex_->translate(shift);
    if (!embed_.isNull()) embed_.translate(shift);
    // The avatar can reach lower than a bubble of one line, so the row ends below whichever is
    // lower.
    height_ = std::max(bubble_.bottom(), avatar_.isNull() ? 0 : avatar_.bottom()) + (media ? 8 : 4) + 1;
}

// The visible part of the table in row coordinates, with the divider's band added. The cells are
// counted from the document's origin and not from its top offset, so d.top must not be added. An
// index out of range throws through at().
QRect TranscriptRowLayout::wideTableRect(int i) const
{
    const WideTable& w = wideTables_.at(i);
    const QPoint origin = docs_.at(w.doc).origin;
    return QRect(origin.x(), origin.y() + w.cells.top() + band_, w.visible, w.cells.height());
}

QRect TranscriptRowLayout::wideTableBarRect(int i) const
{
    const QRect shown = wideTableRect(i);
    return QRect(shown.left(), shown.bottom() + 1 + kTableBarGap, shown.width(), kTableBarThickness);
}

// The thumb's share of the bar is the visible share of the table, at least 24 px so it can still
// be grabbed. With 300 px visible and 100 hidden, the thumb is 225 px and may travel 75; offset 50
// puts it at 37, as integers round down. Multiplying before dividing is what keeps that precision.
QRect TranscriptRowLayout::wideTableThumbRect(int i, int offset) const
{
    const WideTable& w = wideTables_.at(i);
    const QRect bar = wideTableBarRect(i);
    const int content = w.visible + w.overflow;
    const int thumb = std::max(24, content > 0 ? bar.width() * w.visible / content : bar.width());
    const int travel = bar.width() - thumb;
    const int x = w.overflow > 0 ? travel * std::clamp(offset, 0, w.overflow) / w.overflow : 0;
    return QRect(bar.left() + x, bar.top(), thumb, bar.height());
}

// The area runs from the top of the cells to the lower edge of the bar, with the gap between them,
// so the pointer does not lose the table on its way to the bar. Returns -1 outside of the tables.
int TranscriptRowLayout::wideTableAt(QPoint point) const
{
    for (int i = 0; i < wideTableCount(); ++i) {
        const QRect shown = wideTableRect(i);
        if (QRect(shown.left(), shown.top(), shown.width(), wideTableBarRect(i).bottom() + 1 - shown.top()).contains(point)) return i;
    }
    return -1;
}

// Turns a point on a scrolled table into the place it would have unscrolled, which is how the
// documents are stored and how hitAt() and textPositionAt() look things up. With the table
// scrolled by 50, a point at x 20 becomes 70. The band stays in the result. A table without an
// entry in offsets counts as not scrolled.
QPoint TranscriptRowLayout::contentPoint(QPoint point, const std::vector<int>& offsets) const
{
    for (int i = 0; i < wideTableCount() && i < static_cast<int>(offsets.size()); ++i)
        if (wideTableRect(i).contains(point)) return point + QPoint(std::clamp(offsets[i], 0, wideTables_[i].overflow), 0);
    return point;
}

// The button keeps 8 px to the top and right of the box. Unlike the table rectangles this one is
// without band_, matching hitAt() and paintBubble(), which have both taken the band into account
// before they ask.
QRect TranscriptRowLayout::codeCopyRect(int i) const
{
    const QRect& box = codeBlocks_.at(i).box;
    return QRect(box.right() - 8 - kTranscriptCopyButton + 1, box.top() + 8, kTranscriptCopyButton, kTranscriptCopyButton);
}

// The length that selection positions run over, taken from what is laid out: the paragraph, else
// the end of the last document, else the plain text. For a paragraph it can be less than
// plainText_, because long text is cut for drawing.
int TranscriptRowLayout::textLength() const
{
    if (!paragraphs_.empty()) return static_cast<int>(paragraphs_.front().layout->text().size());
    if (!docs_.empty()) return docs_.back().base + docs_.back().length;
    return static_cast<int>(plainText_.size());
}

int TranscriptRowLayout::textPositionAt(QPoint point) const
{
    point.ry() -= band_;
    const int length = textLength();
    if (!paragraphs_.empty()) {
        const Paragraph& para = paragraphs_.front();
        const QPointF local = QPointF(point - para.origin);
        const int lines = para.layout->lineCount();
        // A point above the first line selects from the start, and one below the last line falls
        // through the loop to the end, so a drag that leaves the text still reaches its edges.
        if (lines == 0 || local.y() < 0) return 0;
        for (int i = 0; i < lines; ++i) {
            const QTextLine line = para.layout->lineAt(i);
            if (local.y() < line.y() + line.height()) return std::clamp(line.xToCursor(local.x()), 0, length);
        }
        return length;
    }
    if (!docs_.empty()) {
        // The document the point is over (the last one below them all), then the place in it.
        const MarkdownDoc* over = &docs_.front();
        // A document counts from its own top downwards, so a point in a gap between two belongs to
        // the upper one. This needs docs_ to be in order from top to bottom.
        for (const MarkdownDoc& d : docs_)
            if (point.y() - d.origin.y() >= d.top) over = &d;
        const MarkdownDoc& d = *over;
        const QPointF local = QPointF(point - d.origin) - QPointF(0, d.top);
        if (local.y() < 0) return 0;
        // Below its text a document answers with its end. For the last one that is the end of the
        // row's whole text.
        if (local.y() >= d.doc->size().height()) return &d == &docs_.back() ? length : d.base + d.length;
        const int at = d.doc->documentLayout()->hitTest(local, Qt::FuzzyHit);
        // The layout answers with a position in the document, where the row's text starts at
        // contentFrom. With contentFrom 1, base 40 and a hit at 6, the row position is 45. The
        // inner clamp keeps characters outside the row's text from being counted.
        if (at >= 0) return std::clamp(d.base + std::clamp(at - d.contentFrom, 0, d.length), 0, length);
        return local.x() <= 0 ? d.base : d.base + d.length;
    }
    // A system line or caption is selected whole: the upper half starts it, the lower ends it.
    const QRect box = kind_ == RowKind::message ? bubble_ : pill_;
    return point.y() < box.center().y() ? 0 : length;
}

// Expects positions as textPositionAt() gives them. They are clamped first, and an empty or
// reversed range gives an empty string, so callers have to order the two ends.
QString TranscriptRowLayout::selectedText(int from, int to) const
{
    const int length = textLength();
    from = std::clamp(from, 0, length);
    to = std::clamp(to, 0, length);
    if (from >= to) return QString();
    if (!paragraphs_.empty()) {
        if (from == 0 && to == length) return plainText_; // what was cut for drawing still copies
        // Puts back the line breaks that were swapped for line separators before layout. It is one
        // character for one, so the positions still match.
        return paragraphs_.front().layout->text().mid(from, to - from).replace(QChar::LineSeparator, QLatin1Char('\n'));
    }
    if (!docs_.empty()) {
        QString out;
        for (const MarkdownDoc& d : docs_) {
            // The part of the selection that lies in this document. From 5 to 15, a document with
            // base 10 and length 8 gives 10 to 15, and one that ends before 5 is skipped.
            const int a = std::max(from, d.base);
            const int b = std::min(to, d.base + d.length);
            if (a >= b) continue;
            QTextCursor cursor(d.doc.get());
            cursor.setPosition(d.contentFrom + a - d.base);
            cursor.setPosition(d.contentFrom + b - d.base, QTextCursor::KeepAnchor);
            out += cursor.selection().toPlainText();
        }
        return out;
    }
    // A line without a paragraph or document can't be split, so whatever range was not empty
    // yields all of it.
    return plainText_;
}

// The order of the tests decides where things overlap: small targets inside the bubble come first
// and the bubble itself is last. A point that meets nothing gives a default hit.
TranscriptRowHit TranscriptRowLayout::hitAt(QPoint point) const
{
    point.ry() -= band_;
    if (kind_ == RowKind::mediaPlaceholder && media_)
        return media_->contains(point) ? TranscriptRowHit{TranscriptRowHit::Part::media, 0} : TranscriptRowHit{};
    if (kind_ != RowKind::message) {
        if (!pillActionRect_.isNull() && pillActionRect_.contains(point)) return {TranscriptRowHit::Part::reedit};
        return {};
    }
    for (int i = 0; i < codeBlockCount(); ++i) {
        // The copy button lies inside the code box, so it has to be tested first; the other way
        // round the box would take its clicks.
        if (codeCopyRect(i).contains(point)) return {TranscriptRowHit::Part::codeCopy, i};
        if (codeBlocks_[i].box.contains(point)) return {TranscriptRowHit::Part::codeBlock, i};
    }
    for (size_t i = 0; i < reactions_.size(); ++i)
        if (reactions_[i].box.contains(point)) return {TranscriptRowHit::Part::reaction, static_cast<int>(i)};
    for (const MarkdownDoc& d : docs_) {
        // anchorAt() wants a point in the document's own coordinates, so both the origin and the
        // document's offset in the stack are taken off.
        const QString href = d.doc->documentLayout()->anchorAt(QPointF(point - d.origin) - QPointF(0, d.top));
        if (!href.isEmpty()) return {TranscriptRowHit::Part::link, -1, href};
    }
    if (annex_) {
        if (annex_->zandelCardRect().contains(point)) return {TranscriptRowHit::Part::miniAppCard, -1, *annex_->annexes().zandelUrl};
        if (const std::optional<QString> target = annex_->linkAt(point)) return {TranscriptRowHit::Part::link, -1, *target};
        if (annex_->quoteRect().contains(point) && annex_->annexes().message.replyTo)
            return {TranscriptRowHit::Part::quote, -1, annex_->annexes().message.replyTo->replyToMsgId};
    }
    // An own avatar does not react; a click on it goes on to the tests below.
    if (!mine_ && !avatar_.isNull() && avatar_.contains(point)) return {TranscriptRowHit::Part::avatar};
    if (media_ && media_->contains(point)) {
        // A negative index means the point is in the block but on none of its items, and it then
        // counts as the bubble.
        const int index = media_->mediaIndexAt(point);
        return index >= 0 ? TranscriptRowHit{TranscriptRowHit::Part::media, index} : TranscriptRowHit{TranscriptRowHit::Part::bubble};
    }
    if (bubble_.contains(point) || failedBadge_.contains(point)) return {TranscriptRowHit::Part::bubble};
    return {};
}

// The media block works out its own size, and this places it and hangs the footer below it, where
// a text bubble has the footer inside. top already allows for the time pill and the sender's name.
// available leaves out the insets and the avatar's column.
void TranscriptRowLayout::layoutMediaBubble(const TranscriptRowInput& input, const BubbleContentSpec& content, int top,
                                            int avatarSpace, int available)
{
    const Message& m = input.message;
    const int windowWidth = input.windowWidth > 0 ? input.windowWidth : width_;
    media_ = std::make_shared<MediaBlockLayout>(m, content, mine_, windowWidth, available, palette_, dark_, input.media,
                                                input.showSendingSpinner);
    // The caption is what can be selected and copied in a media row. With no paragraphs or
    // documents, textLength() falls back to it.
    plainText_ = media_->captionText();
    const QSize size = media_->size();
    const int left = mine_ ? width_ - kTranscriptRowInset - avatarSpace - size.width() : kTranscriptRowInset + avatarSpace;
    media_->translate(QPoint(left, top));
    bubble_ = QRect(QPoint(left, top), size);
    const QFontMetrics xfm(AppTextStyles::labelXs().font());
    footerTime_ = m.emittedAt == 0 ? QString() : QDateTime::fromMSecsSinceEpoch(m.emittedAt).time().toString(QStringLiteral("HH:mm"));
    const int footerW = status_ == LocalStatus::sending ? (spinner_ ? 12 : 0) : xfm.horizontalAdvance(footerTime_) + (mine_ ? 4 + 12 : 0);
    const int footerH = std::max(12, xfm.height());
    // The time stands under the side the block is aligned to: flush with the right edge for own
    // media, 2 px in from the left for other people's.
    footer_ = QRect(mine_ ? bubble_.right() - footerW + 1 : bubble_.left() + 2, bubble_.bottom() + 4, footerW, footerH);
    if (mine_ && status_ == LocalStatus::failed) failedBadge_ = QRect(left - 24, top + size.height() / 2 - 9, 18, 18);
    height_ = std::max(footer_.bottom(), avatar_.isNull() ? 0 : avatar_.bottom()) + 8 + 1;
}

// Draws the divider in row coordinates and then moves the painter down by band_, so the rest can
// use its rectangles unchanged. The save() and the restore() at the end hang on the same test and
// must stay paired.
void TranscriptRowLayout::paint(QPainter& painter, const TranscriptRowPaintState& state) const
{
    if (height_ == 0) return;
    if (band_ > 0) {
        paintDivider(painter);
        painter.save();
        painter.translate(0, band_);
    }
    if (kind_ == RowKind::message) {
        paintBubble(painter, state);
    } else if (kind_ == RowKind::mediaPlaceholder && media_) {
        media_->paint(painter, state.media, state.hoveredMedia);
    } else {
        paintSystemLine(painter);
        // A system line is marked as a whole, however short the range. The colour goes over the
        // text that is already drawn, so an opaque one would cover it.
        if (state.selectionFrom < state.selectionTo) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(state.selectionColor);
            painter.drawRoundedRect(pill_, pill_.height() / 2.0, pill_.height() / 2.0);
        }
    }
    if (band_ > 0) painter.restore();
}

void TranscriptRowLayout::paintDivider(QPainter& p) const
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette_.divider(), 1));
    const int mid = divider_.center().y();
    // The rule is drawn in two parts that stop 8 px short of the label on both sides, and it keeps
    // the row's inset at the edges.
    p.drawLine(kTranscriptRowInset, mid, divider_.left() - 8, mid);
    p.drawLine(divider_.right() + 8, mid, width_ - kTranscriptRowInset, mid);
    p.setPen(Qt::NoPen);
    p.setBrush(palette_.surfaceMuted());
    p.drawRoundedRect(divider_, divider_.height() / 2.0, divider_.height() / 2.0);
    p.setFont(AppTextStyles::labelSmall().font());
    p.setPen(palette_.accent());
    p.drawText(divider_, Qt::AlignCenter, appL10n().chatUnreadEntryDivider());
    p.restore();
}

void TranscriptRowLayout::paintSystemLine(QPainter& p) const
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette_.surfaceMuted());
    p.drawRoundedRect(pill_, pill_.height() / 2.0, pill_.height() / 2.0);
    if (pillIcon_) {
        const QColor color = pillLock_ ? palette_.encryptedAccent() : palette_.textSecondary();
        // The icon is 12 px wide in a slot of 16, which leaves 4 px before the text rectangle that
        // layoutSystemLine placed.
        transcriptDrawIcon(p, QRectF(pill_.left() + 12, pill_.center().y() - 6, 12, 12), *pillIcon_, color);
    }
    p.setFont(AppTextStyles::labelSmall().font());
    p.setPen(palette_.textSecondary());
    p.drawText(pillTextRect_, Qt::TextWordWrap | Qt::AlignCenter, pillText_);
    if (!pillAction_.isEmpty()) {
        QFont f = AppTextStyles::labelSmall().font();
        f.setWeight(QFont::Medium);
        p.setFont(f);
        p.setPen(palette_.accent());
        p.drawText(pillActionRect_, Qt::AlignCenter, pillAction_);
    }
}

// Draws from back to front: time, avatar, name and badge, then the bubble, then what lies in it.
// Moving the bubble's fill further down would hide the text. The painter has already been moved
// past the divider's band.
void TranscriptRowLayout::paintBubble(QPainter& p, const TranscriptRowPaintState& state) const
{
    p.setRenderHint(QPainter::Antialiasing);
    if (!timePill_.isEmpty()) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette_.surfaceMuted());
        p.drawRoundedRect(timePillRect_, timePillRect_.height() / 2.0, timePillRect_.height() / 2.0);
        p.setFont(AppTextStyles::labelSmall().font());
        p.setPen(palette_.textTertiary());
        p.drawText(timePillRect_, Qt::AlignCenter, timePill_);
    }
    if (!avatar_.isNull()) {
        // The kit's avatar: the picture once loaded, else its monogram or agent glyph.
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // The avatar is asked for in device pixels, so it stays sharp on a scaled screen. Without
        // a source the default state is used, and palette and brightness are filled in either way.
        AvatarPaintState look = state.avatars ? state.avatars->avatarState(avatarOptions_, UnifiedAvatar::decodeTargetPx(kTranscriptAvatarSize, dpr))
                                              : AvatarPaintState{};
        look.palette = &palette_;
        look.brightness = dark_ ? Brightness::dark : Brightness::light;
        UnifiedAvatar::paint(p, QRectF(avatar_), avatarOptions_, look);
    }
    if (!senderName_.isEmpty()) {
        p.setFont(AppTextStyles::labelSmall().font());
        p.setPen(palette_.textSecondary());
        p.drawText(senderNameRect_, Qt::AlignLeft | Qt::AlignVCenter, senderName_);
    }
    if (!failedBadge_.isNull()) {
        p.save();
        const QPointF c = QRectF(failedBadge_).center();
        // Scales the badge about its own centre: the centre is moved to the origin, scaled and
        // moved back. Without the two moves it would drift away from the bubble as it grows.
        p.translate(c);
        p.scale(state.failedBadgeScale, state.failedBadgeScale);
        p.translate(-c);
        p.setPen(Qt::NoPen);
        p.setBrush(palette_.danger());
        p.drawEllipse(failedBadge_);
        p.setPen(QPen(palette_.onAccent(), 2));
        const QPoint mid = failedBadge_.center();
        p.drawLine(mid + QPoint(0, -5), mid + QPoint(0, 1));
        p.drawPoint(mid + QPoint(0, 5));
        p.restore();
    }
    if (media_) {
        media_->paint(p, state.media, state.hoveredMedia, state.hoveredMediaTag);
    } else {
        QColor fill = mine_ ? palette_.bubbleOutgoing() : palette_.bubbleIncoming();
        QColor border = softBorder_ ? palette_.hairline() : mine_ ? palette_.bubbleOutgoingBorder() : palette_.bubbleIncomingBorder();
        // The encrypted colours come last and replace both fill and border, so neither a soft
        // border nor an own fill can make an encrypted bubble look like a plain one.
        if (encrypted_) {
            fill = mine_ ? palette_.encryptedBubbleOutgoing() : palette_.encryptedBubbleIncoming();
            border = mine_ ? palette_.encryptedBorderOutgoing() : palette_.encryptedBorderIncoming();
        } else if (mine_ && ownFill_) {
            fill = QColor::fromRgba(*ownFill_);
        }
        paintTranscriptBubble(p, bubble_, kTranscriptBubbleRadius, fill, border);
    }

    const bool selected = state.selectionFrom < state.selectionTo;
    p.setPen(palette_.textPrimary());
    for (const Paragraph& para : paragraphs_) {
        QList<QTextLayout::FormatRange> ranges;
        if (selected) {
            QTextLayout::FormatRange range;
            range.start = state.selectionFrom;
            range.length = state.selectionTo - state.selectionFrom;
            range.format.setBackground(state.selectionColor);
            ranges.append(range);
        }
        para.layout->draw(&p, para.origin, ranges);
    }
    if (annex_) {
        AvatarPaintState cardLook;
        // The picture is asked for when there is a user card to show it in, so other rows do not
        // request one.
        if (state.avatars && !annex_->userCardRect().isNull())
            cardLook = state.avatars->avatarState(annex_->userCardAvatar(),
                                                  UnifiedAvatar::decodeTargetPx(BubbleAnnexLayout::kCardAvatarSize, p.device() ? p.device()->devicePixelRatioF() : 1.0));
        cardLook.palette = &palette_;
        cardLook.brightness = dark_ ? Brightness::dark : Brightness::light;
        annex_->paint(p, state.annexImages, &cardLook);
    }
    for (const MarkdownDoc& d : docs_) {
        QList<QAbstractTextDocumentLayout::Selection> selections;
        // The selection's stretch inside this document's own text.
        const int selFrom = std::max(state.selectionFrom, d.base);
        // The selection counts over the row's whole text, so it is cut to this document before
        // being moved by contentFrom and base. The inverse of what textPositionAt() does.
        const int selTo = std::min(state.selectionTo, d.base + d.length);
        if (selected && selFrom < selTo) {
            QAbstractTextDocumentLayout::Selection selection;
            selection.cursor = QTextCursor(d.doc.get());
            selection.cursor.setPosition(d.contentFrom + selFrom - d.base);
            selection.cursor.setPosition(d.contentFrom + selTo - d.base, QTextCursor::KeepAnchor);
            selection.format.setBackground(state.selectionColor);
            selections.append(selection);
        }
        const MarkdownStyle& sheet = bubbleMarkdownStyle(palette_, dark_, encrypted_);
        // The index comes from the element's address, which works because docs_ is contiguous and
        // d is a reference into it. With a copy in the loop the result would be meaningless.
        const int docIndex = static_cast<int>(&d - docs_.data());
        const bool hasWide = std::any_of(wideTables_.begin(), wideTables_.end(), [&](const WideTable& w) { return w.doc == docIndex; });
        p.save();
        p.translate(d.origin);
        if (hasWide) {
            // Nothing of a wide table is drawn past the bubble's text, nor unscrolled in its band.
            const int docTop = static_cast<int>(std::floor(d.top));
            const int docBottom = static_cast<int>(std::ceil(d.top + d.doc->size().height()));
            QRegion rest(QRect(-4, docTop - 4, markdownWidth_ + 8, docBottom - docTop + 8));
            // The tables' bands are cut out here because the loop further down draws them again at
            // their scrolled place; without this the unscrolled table would show through. The 4 px
            // around the rest leave a small margin at the document's edges.
            for (const WideTable& w : wideTables_)
                if (w.doc == docIndex) rest -= QRect(-4, w.cells.top(), markdownWidth_ + 8, w.cells.height());
            // Intersecting keeps a clip that the caller has set, for instance to the part being
            // redrawn.
            p.setClipRegion(rest, Qt::IntersectClip);
        }
        if (!selections.isEmpty()) showBubbleMarkdownSelected(*d.doc, markdownWidth_);
        // This has to follow the clip, as the cells are measured from the origin and not from the
        // document's top.
        p.translate(QPointF(0, d.top));
        drawMarkdownDocument(p, *d.doc, sheet, {}, selections);
        p.restore();
        // A wide table shows the stretch it is scrolled to, clipped to the bubble's text.
        for (int i = 0; i < wideTableCount(); ++i) {
            const WideTable& w = wideTables_[i];
            if (w.doc != docIndex) continue;
            // A table with no stored offset is shown from its start. The clamp matters when an
            // offset is older than this layout, as a wider row can leave less to scroll.
            const int offset = i < static_cast<int>(state.tableOffsets.size()) ? std::clamp(state.tableOffsets[i], 0, w.overflow) : 0;
            p.save();
            p.translate(d.origin);
            p.setClipRect(QRect(0, w.cells.top(), w.visible, w.cells.height()), Qt::IntersectClip);
            // The whole document is drawn again, moved left by the offset, and the clip lets
            // through just this table's visible stretch.
            p.translate(QPointF(-offset, d.top));
            drawMarkdownDocument(p, *d.doc, sheet, {}, selections);
            p.restore();
            // The bar's thumb always shows: 3 px, radius 1.5, the tertiary text colour.
            p.save();
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(palette_.textTertiary());
            // wideTableThumbRect() includes the band and the painter has been moved by it already,
            // so it is taken off once here.
            p.drawRoundedRect(QRectF(wideTableThumbRect(i, offset).translated(0, -band_)), kTableBarThickness / 2.0, kTableBarThickness / 2.0);
            p.restore();
        }
    }
    // Selecting a caption tints the whole media block, on top of what is drawn; without a caption
    // there is nothing to select and no tint.
    if (selected && media_ && !plainText_.isEmpty()) p.fillRect(bubble_, state.selectionColor);

    for (int i = 0; i < codeBlockCount(); ++i) {
        const CodeBlock& c = codeBlocks_[i];
        paintTranscriptOutline(p, c.box, kTranscriptCodeRadius, palette_.border());
        if (state.hoveredCodeBlock == i && state.copyOpacity > 0) {
            p.save();
            p.setOpacity(state.copyOpacity);
            const QRect b = codeCopyRect(i);
            p.setPen(QPen(palette_.border(), 1));
            p.setBrush(palette_.surface());
            p.drawRoundedRect(QRectF(b).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            p.setPen(QPen(palette_.textSecondary(), 1.3));
            p.setBrush(Qt::NoBrush);
            // The block whose copy was acknowledged shows a tick in place of the two overlapping
            // sheets. It depends on the hover test above, so the tick goes when the pointer
            // leaves.
            if (state.ackCodeBlock == i) {
                transcriptDrawCheck(p, b.topLeft() + QPointF(9, 8), palette_.textSecondary());
            } else {
                p.drawRoundedRect(QRectF(b.left() + 8, b.top() + 10, 8, 10), 1.5, 1.5);
                p.drawRoundedRect(QRectF(b.left() + 12, b.top() + 7, 8, 10), 1.5, 1.5);
            }
            p.restore();
        }
    }

    const QFont chipFont = AppTextStyles::labelSmall().font();
    for (const Chip& chip : reactions_) {
        p.setPen(QPen(chip.mine ? palette_.accent() : palette_.border(), 1));
        p.setBrush(chip.mine ? palette_.accentSoft() : palette_.surfaceMuted());
        // The half pixel inset puts the 1 px outline on whole pixels instead of spreading it over
        // two.
        p.drawRoundedRect(QRectF(chip.box).adjusted(0.5, 0.5, -0.5, -0.5), kTranscriptChipHeight / 2.0, kTranscriptChipHeight / 2.0);
        p.setFont(chipFont);
        p.setPen(chip.mine ? palette_.accentDeep() : palette_.textSecondary());
        p.drawText(chip.box, Qt::AlignCenter, chip.emoji + QLatin1Char(' ') + chip.shownLabel);
    }

    const QColor meta = palette_.textTertiary();
    if (status_ == LocalStatus::sending) {
        if (spinner_) {
            p.setPen(QPen(meta, 1.5));
            p.setBrush(Qt::NoBrush);
            // Starts at twelve o'clock and runs 270 degrees clockwise, as negative spans do in Qt.
            // The return below leaves out the time and the receipt mark, for which the footer has
            // no room in this state.
            p.drawArc(QRectF(footer_.left() + 1, footer_.top() + 1, 10, 10), 90 * 16, -270 * 16);
        }
        return;
    }
    QFont xs = AppTextStyles::labelXs().font();
    p.setFont(xs);
    p.setPen(meta);
    p.drawText(footer_, Qt::AlignLeft | Qt::AlignVCenter, footerTime_);
    if (!mine_) return;
    // The last 12 px of the footer, which its width set aside for own messages. The 6 centres the
    // mark in height.
    const QPointF mark(footer_.right() - 11, footer_.center().y() - 6);
    // Sent and delivered look the same, one tick in the quiet colour. Read shows two accent ticks
    // 4 px apart, and a failed message gets none, as its badge tells the state.
    if (status_ == LocalStatus::sent || status_ == LocalStatus::delivered) {
        transcriptDrawCheck(p, mark, meta);
    } else if (status_ == LocalStatus::read) {
        transcriptDrawCheck(p, mark - QPointF(3, 0), palette_.accent());
        transcriptDrawCheck(p, mark + QPointF(1, 0), palette_.accent());
    }
}
