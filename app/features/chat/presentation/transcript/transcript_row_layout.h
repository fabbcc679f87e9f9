#pragma once
// One transcript row measured for a width and ready to paint: the time pill, the bubble with
// its text, code blocks, reactions and footer, or a system line. Built only for rows near the
// viewport; the view keeps its height by row key and width.

#include "app/core/models/message.h"
#include "app/core/models/message_reaction.h"
#include "app/core/theme/app_palette.h"
#include "app/features/chat/logic/transcript/code_highlight.h"
#include "app/features/chat/logic/transcript/transcript_rows.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/features/chat/presentation/media/media_block_layout.h"
#include "app/features/chat/presentation/transcript/bubble_markdown.h"
#include "app/features/chat/presentation/transcript/bubble_markdown_stack.h"
#include "app/features/chat/presentation/writing_aids/bubble_annex_layout.h"
#include "app/core/widgets/shared/unified_avatar.h"

#include <QPainter>
#include <QRect>
#include <QString>
#include <QHash>
#include <QTextDocument>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Sender avatars' pictures and the app-wide avatar look at the moment of painting. A picture not
// loaded yet starts loading and the monogram stands in until the source reports it.
class TranscriptAvatarSource {
public:
    virtual ~TranscriptAvatarSource() = default;
    // The photo (null while loading or on failure), the minimal preference and the tone.
    virtual AvatarPaintState avatarState(const UnifiedAvatarOptions& options, int px) = 0;
};

struct TranscriptRowInput {
    Message message;
    RowKind kind = RowKind::message;
    RowCommon facts;
    bool isGroup = false;
    bool hideAvatars = false;
    bool showSendingSpinner = false; // the send has taken longer than 1500 ms
    bool canReedit = false;          // a recall notice still offers "Edit again"
    std::vector<ReactionSummary> reactions;
    QHash<QString, QString> reactorNames; // user id -> name
    TranscriptMediaSource* media = nullptr; // pictures, transfers and playback of media rows
    int windowWidth = 0;                    // the window's width; 0: the row's
    bool unreadDivider = false;             // "Unread messages" stands above the row
    // A widget stands in the text bubble in place of its text: its height for a width.
    std::function<int(int width)> embedHeightFor;
    BubbleAnnexNames annexNames;
    // The own-message fill a conversation's background gives, per theme; the soft border goes
    // with a background or a tinted colour scheme.
    std::optional<QRgb> ownFillLight;
    std::optional<QRgb> ownFillDark;
    bool softBorder = false;
    // The sender's avatar as the kit draws it; none: a monogram of the message's sender name.
    std::optional<UnifiedAvatarOptions> avatar;
    // A streamed reply's Markdown kept from its previous chunk; none: laid out anew.
    std::shared_ptr<BubbleMarkdownStream> markdownStream;
};

// What the pointer is over inside a row.
struct TranscriptRowHit {
    enum class Part { none, bubble, codeBlock, codeCopy, reaction, reedit, link, media, quote, avatar, miniAppCard };
    Part part = Part::none;
    int index = -1; // code block, reaction, or media fragment of the message
    QString target; // link or mini-app card address; the quoted message's id for a quote
};

class AnnexImageSource;

struct TranscriptRowPaintState {
    int hoveredCodeBlock = -1;
    double copyOpacity = 0; // of the hovered block's copy button
    int ackCodeBlock = -1;  // shows the check mark after a copy
    TranscriptMediaSource* media = nullptr;
    int hoveredMedia = -1;
    bool hoveredMediaTag = false; // on the hovered file's "Downloaded" tag
    // The selected stretch of the row's text, [from, to); none while from >= to.
    int selectionFrom = 0;
    int selectionTo = 0;
    QColor selectionColor;
    // Link-preview thumbnails; none paints the muted tile.
    AnnexImageSource* annexImages = nullptr;
    // Sender avatars' pictures; none paints every avatar as its fallback.
    TranscriptAvatarSource* avatars = nullptr;
    // The failed badge's size while it scales in (1: at rest).
    double failedBadgeScale = 1.0;
    // How far each wide table is scrolled, by its index; missing ones are at their start.
    std::vector<int> tableOffsets;
};

class BubbleAnnexLayout;

class TranscriptRowLayout {
public:
    TranscriptRowLayout(const TranscriptRowInput& input, int width, const AppPalette& palette, bool dark);

    int height() const { return height_; }
    bool showsSendingSpinner() const { return spinner_; }
    RowKind kind() const { return kind_; }
    QRect bubbleRect() const { return bubble_.translated(0, band_); }
    // Where the embedded widget stands, in row coordinates; null without one.
    QRect embedRect() const { return embed_.isNull() ? QRect() : embed_.translated(0, band_); }
    // The "Unread messages" pill above the row; null without one.
    QRect dividerRect() const { return divider_; }
    static constexpr int kEmbedMaxWidth = 320;
    // The row's text as read aloud and copied as part of a selection.
    const QString& plainText() const { return plainText_; }
    // The streamed Markdown this row laid its text into, for the row's next chunk; null for others.
    const std::shared_ptr<BubbleMarkdownStream>& markdownStream() const { return stream_; }
    int codeBlockCount() const { return static_cast<int>(codeBlocks_.size()); }
    QRect codeBlockRect(int i) const { return codeBlocks_.at(i).box; }
    QRect codeCopyRect(int i) const;
    QString codeBlockCopyText(int i) const { return codeForCopy(codeBlocks_.at(i).source); }
    const QString& reactionEmoji(int i) const { return reactions_.at(i).emoji; }
    // The media of an image, attachment, file or voice row; null for other rows.
    const MediaBlockLayout* mediaBlock() const { return media_.get(); }
    // The quote and cards of a text bubble; null for other rows.
    const BubbleAnnexLayout* annexes() const { return annex_.get(); }
    // The avatar drawn beside the bubble and its place in row coordinates; null without one.
    QRect avatarRect() const { return avatar_.isNull() ? QRect() : avatar_.translated(0, band_); }
    const UnifiedAvatarOptions& avatarOptions() const { return avatarOptions_; }
    QString reactionTooltip(int i) const { return reactions_.at(i).tooltip; }
    int reactionCount() const { return static_cast<int>(reactions_.size()); }
    // What a chip reads as: its emoji, then its count or its one reactor's name.
    QString reactionText(int i) const { return reactions_.at(i).emoji + QLatin1Char(' ') + reactions_.at(i).label; }
    bool reactionIsMine(int i) const { return reactions_.at(i).mine; }
    // The label as painted: a long name ends in an ellipsis.
    const QString& reactionShownLabel(int i) const { return reactions_.at(i).shownLabel; }
    const QString& senderName() const { return senderName_; }
    // A chip and a block's copy button in row coordinates (the divider band included).
    QRect reactionRowRect(int i) const { return reactions_.at(i).box.translated(0, band_); }
    QRect codeCopyRowRect(int i) const { return codeCopyRect(i).translated(0, band_); }

    // Text selection runs over the row's text as positions 0..textLength(): the bubble's text or
    // Markdown, or a system line or caption as one piece; the quote and the cards are not part
    // of it.
    int textLength() const;
    // The coloured spans of a plain bubble's text (its mentions).
    QList<QTextLayout::FormatRange> textFormats() const { return paragraphs_.empty() ? QList<QTextLayout::FormatRange>() : paragraphs_.front().layout->formats(); }
    // The position nearest to the point (row coordinates): above the text is 0, below it the end.
    int textPositionAt(QPoint point) const;
    // The plain text of [from, to); the whole row's selection gives its whole text, uncut.
    QString selectedText(int from, int to) const;

    // Markdown tables wider than the bubble scroll sideways inside it: the part shown (row
    // coordinates), how far the table reaches past it, and the scroll bar under it.
    int wideTableCount() const { return static_cast<int>(wideTables_.size()); }
    QRect wideTableRect(int i) const;
    int wideTableOverflow(int i) const { return wideTables_.at(i).overflow; }
    QRect wideTableBarRect(int i) const;
    // The thumb of a table's bar at an offset.
    QRect wideTableThumbRect(int i, int offset) const;
    // The wide table under a row point; -1 for none.
    int wideTableAt(QPoint point) const;
    // Where a row point over a scrolled table lies in the unscrolled content, for hits and text
    // positions; other points stay.
    QPoint contentPoint(QPoint point, const std::vector<int>& offsets) const;
    static constexpr int kTableBarThickness = 3;
    static constexpr int kTableBarGap = 8;

    TranscriptRowHit hitAt(QPoint point) const;
    // The red badge of an own message that failed to send, in row coordinates (null without one).
    QRect failedBadgeRect() const { return failedBadge_.isNull() ? QRect() : failedBadge_.translated(0, band_); }
    void paint(QPainter& painter, const TranscriptRowPaintState& state) const;

private:
    struct Paragraph {
        std::unique_ptr<QTextLayout> layout;
        QPoint origin;
        std::vector<std::pair<QRectF, QString>> links;
    };
    // A document of the text's Markdown, stacked below the ones before it; its own text is the
    // row's positions [base, base + length), from contentFrom on in it.
    struct MarkdownDoc {
        std::shared_ptr<QTextDocument> doc;
        QPoint origin;
        double top = 0;
        int contentFrom = 0;
        int base = 0;
        int length = 0;
    };
    struct CodeBlock {
        QString source;
        QRect box;
    };
    struct WideTable {
        int doc = 0;
        QRect cells;  // the whole table, wider than the bubble's text, from the documents' origin
        int visible = 0; // the width shown
        int overflow = 0;
    };
    struct Chip {
        QString emoji;
        QString label;
        QString shownLabel; // the label cut to the chip's text width
        QString tooltip;
        bool mine = false;
        QRect box;
    };

    void layoutSystemLine(const QString& text, std::optional<int> fixedIcon, bool lockIcon, const QString& action);
    void layoutBubble(const TranscriptRowInput& input);
    void layoutMediaBubble(const TranscriptRowInput& input, const BubbleContentSpec& content, int top, int avatarSpace, int available);
    QList<QTextLayout::FormatRange> mentionFormats(const Message& message, const QString& text, int shownLength) const;
    int layoutTextContent(const Message& message, const QString& text, bool markdown, int left, int top, int maxWidth);
    void paintBubble(QPainter& p, const TranscriptRowPaintState& state) const;
    void paintSystemLine(QPainter& p) const;
    void paintDivider(QPainter& p) const;

    const AppPalette& palette_;
    bool dark_;
    int width_;
    int height_ = 0;
    RowKind kind_;
    bool mine_ = false;
    LocalStatus status_ = LocalStatus::sent;
    bool spinner_ = false;
    QString plainText_;
    QString timePill_;
    QRect timePillRect_;
    QString senderName_;
    QRect senderNameRect_;
    UnifiedAvatarOptions avatarOptions_;
    QRect avatar_;
    QRect bubble_;
    QRect failedBadge_;
    QString footerTime_;
    QRect footer_;
    std::vector<Paragraph> paragraphs_;
    std::vector<MarkdownDoc> docs_;
    int markdownWidth_ = 0; // the text width the documents are shown at
    bool encrypted_ = false;
    std::optional<QRgb> ownFill_;
    bool softBorder_ = false;
    std::vector<CodeBlock> codeBlocks_;
    std::vector<WideTable> wideTables_;
    std::vector<Chip> reactions_;
    std::shared_ptr<MediaBlockLayout> media_;
    std::shared_ptr<BubbleAnnexLayout> annex_;
    std::shared_ptr<BubbleMarkdownStream> stream_;
    QRect embed_;
    // The divider band above the row; everything else is laid out below it.
    int band_ = 0;
    QRect divider_;
    // system line
    QRect pill_;
    std::optional<int> pillIcon_;
    bool pillLock_ = false;
    QString pillText_;
    QRect pillTextRect_;
    QString pillAction_;
    QRect pillActionRect_;
};

