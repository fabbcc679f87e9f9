#pragma once
// The transcript: one platform widget that measures and paints rows on demand, never a widget
// per message. Rows lie in two lists around a centre line (history above, newer rows below),
// and whatever is being read keeps its place when rows arrive above or below or get measured.
// Heights are kept by row key and width until the message, the width, the theme or the text
// scale changes.
//
//   view->setRows({.messages = state.items, .splitIndex = n, .ownUserId = me});

#include "app/core/models/message.h"
#include "app/core/models/message_reaction.h"
#include "app/core/theme/app_palette.h"
#include "app/features/chat/presentation/transcript/transcript_ahead.h"
#include "app/features/chat/presentation/transcript/transcript_embeds.h"
#include "app/features/chat/presentation/transcript/transcript_moved_pixels.h"
#include "app/features/chat/presentation/transcript/transcript_pointer.h"
#include "app/features/chat/presentation/transcript/transcript_row_layout.h"
#include "app/features/chat/presentation/transcript/transcript_row_marks.h"
#include "app/features/chat/presentation/transcript/transcript_text_selection.h"
#include "app/core/widgets/shared/kit_motion.h"
#include "platform/time/clock.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QVariantAnimation>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct TranscriptRows {
    QList<Message> messages; // oldest first
    qsizetype splitIndex = 0; // rows before it are history, above the centre line
    QString ownUserId;
    bool isGroup = false;
    std::optional<QString> peerId;
    bool hideAvatars = false;
    QHash<QString, std::vector<ReactionSummary>> reactionsByMsg;
    QHash<QString, QString> displayNames; // user id -> name, for reactor tooltips
    QHash<QString, QString> quoteNames;     // row key -> the quoted sender's name
    QHash<QString, QString> quotedPreviews; // row key -> the loaded quoted message's preview
    QHash<QString, QString> userNames;      // user id -> name, for contact cards
    QHash<QString, UnifiedAvatarOptions> userCardAvatars; // user id -> the contact card's avatar
    QHash<QString, ZandelIdentity> zandelIdentities;      // mini-app origin -> name and icon
    // The own-message fill of the conversation's background, per theme, and the soft border.
    std::optional<QRgb> ownFillLight;
    std::optional<QRgb> ownFillDark;
    bool softBorder = false;
    // Sender id -> the avatar to draw (display name, picture, agent, gone, ring); a sender not
    // here gets a monogram of the message's sender name.
    QHash<QString, UnifiedAvatarOptions> senderAvatars;
};

class TranscriptView : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kEstimatedRowHeight = 64;
    static constexpr int kEndSpacer = 16;
    static constexpr int kTopPadding = 16;
    static constexpr int kSpinnerDelayMs = 1500;
    static constexpr int kCopyFadeMs = 150;
    // How far a row may draw past its own top and bottom (the locate ring's spread and more):
    // a strip's paint takes the rows this near it.
    static constexpr int kPaintReach = 16;
    // While idle the view lays out rows this many viewports above and below the one shown, at
    // most this long per turn of the event loop, so a row rarely waits for its layout in the
    // frame that first shows it.
    static constexpr double kAheadScreens = 2;
    static constexpr int kAheadBudgetMs = 4;

    explicit TranscriptView(QWidget* parent = nullptr);
    ~TranscriptView() override;

    void setRows(TranscriptRows rows);
    const TranscriptRows& rows() const { return rows_; }

    bool atBottom() const;
    void scrollToBottom();
    // Scrolls by pixels (positive: towards newer rows).
    void scrollByPixels(int dy);

    // Realised rows (measured and near the viewport) in viewport coordinates, by row key.
    QHash<QString, QRect> realisedRowGeometry() const;
    // 0..1 of the row's height inside the viewport; 0 for rows not realised.
    double visibleFraction(const QString& rowKey) const;
    // For tests and benchmarks: how many rows have been measured, and a realised row's layout.
    int measuredRowCount() const { return measured_; }
    const TranscriptRowLayout* realisedLayout(const QString& rowKey) const;
    // Whether an idle turn is due to lay out rows near the viewport.
    bool layingOutAhead() const { return ahead_.active(); }
    // Whether a block's copy button takes clicks now (only while the pointer is over the block).
    bool codeCopyClickable(const QString& rowKey, int block) const;
    // What a click on a block's copy button or on a reaction chip does, for assistive technology,
    // which presses without hovering; false when the row, block or chip is not there.
    bool pressCodeCopy(const QString& rowKey, int block);
    bool pressReaction(const QString& rowKey, int chip);

    // Drops every measured height (theme or text scale changed).
    void invalidateMeasurements();
    // What media rows read while they stand; the view does not own it.
    void setMediaSource(TranscriptMediaSource* source);
    // Widgets that stand in a text bubble in place of its text (an agent's question card). The
    // factory is asked once per row and message content; it returns null for a row that paints
    // as usual. The view owns what it returns, places it over its row and keeps the row as tall
    // as the widget wants for its width.
    using EmbedFactory = std::function<QWidget*(const Message& message, QWidget* parent)>;
    void setEmbedFactory(EmbedFactory factory);
    QWidget* embedOf(const QString& rowKey) const;
    // The row above which "Unread messages" is drawn; none when empty.
    void setUnreadDividerRow(const QString& rowKey);
    const QString& unreadDividerRow() const { return dividerKey_; }

    // The scroll position as the room's follow and locate rules see it: 0 at the top of the
    // loaded history, scrollMax() at the newest end.
    double scrollPixels() const;
    double scrollMax() const;
    double viewportHeight() const { return viewport()->height(); }
    void jumpToPixels(double pixels);
    // Eases out over the duration; a zero duration jumps.
    void animateToPixels(double pixels, int durationMs);
    // Realised rows by their index in rows().messages, in viewport coordinates, oldest first.
    QList<QPair<qsizetype, QRect>> realisedRowsByIndex() const;
    // The index in rows().messages of the row with this key; -1 when there is none.
    qsizetype indexOfKey(const QString& key) const;
    // The row painted with the locate tint, none when empty.
    void setHighlightedRow(const QString& rowKey);
    const QString& highlightedRow() const { return marks_.highlighted(); }
    // Plays the locate ring around the row's bubble once (a copy's acknowledgement).
    void playLocateRing(const QString& rowKey);
    // The row whose ring is playing; empty when none plays.
    QString locateRingRow() const { return marks_.ringRow(); }
    // A failed badge scales from 0.5 to 1 (with a slight overshoot) from when it is first painted.
    double failedBadgeScaleOf(const QString& rowKey) const;
    // Selection mode: every row shows a check and a click toggles it instead of acting.
    void setSelection(bool on, QSet<QString> checkedKeys);
    bool selectionMode() const { return selecting_; }

    // Text selection across rows, made by dragging: from one row's text position to another's.
    using TextPoint = TranscriptTextPoint;
    void selectText(TextPoint anchor, TextPoint focus);
    void clearTextSelection();
    // The selected text as plain text, rows joined by line breaks; empty without a selection.
    QString selectedText() const;
    // The text position under a viewport point (the nearest row's nearest position).
    std::optional<TextPoint> textPointAt(QPoint viewportPos);
    // Thumbnails of link previews; the view does not own it and repaints on annexImagesChanged.
    void setAnnexImages(AnnexImageSource* images) { annexImages_ = images; }
    // How far a row's wide Markdown table is scrolled sideways (0 at its start); kept by row key.
    int tableOffset(const QString& rowKey, int table) const;
    void setTableOffset(const QString& rowKey, int table, int offset);
    // Sender avatars' pictures; the view does not own it.
    void setAvatarSource(TranscriptAvatarSource* avatars) { avatars_ = avatars; }

signals:
    void linkActivated(const QString& target, const Message& message);
    // A tap on a mini-app card: its address and the name it shows.
    void miniAppCardActivated(const QString& url, const QString& name, const Message& message);
    // mediaIndex: the media under the pointer among the message's media, -1 when none is.
    void messageMenuRequested(const Message& message, const QPoint& globalPos, int mediaIndex);
    void failedMessageTapped(const Message& message, const QPoint& globalPos);
    void reactionTapped(const QString& messageId, const QString& emoji);
    void reeditRequested(const Message& message);
    void codeCopyRequested(const QString& code);
    void rowToggled(const QString& rowKey);
    // A click on an image, tile, file card or row, or voice clip: its place among the message's media.
    void mediaActivated(const Message& message, int mediaIndex);
    // A click on a file's "Downloaded" tag: the saved copy to show in the file manager.
    void downloadedTagActivated(const QString& path);
    // The selected text changed (empty when cleared).
    void textSelectionChanged(const QString& text);
    // A right click while text is selected, and the copy shortcut over a selection.
    void selectionMenuRequested(const QPoint& globalPos);
    void selectionCopyRequested(const QString& text);
    // A click on a quote: the quoted message's id.
    void quoteActivated(const QString& messageId);
    // A click and a right click on another sender's avatar.
    void avatarActivated(const Message& message, const QPoint& globalPos);
    void avatarContextRequested(const Message& message, const QPoint& globalPos);
    void nearTop();
    void atBottomChanged(bool atBottom);
    // Any change of the scroll position or of the content's extent.
    void scrolled();

public:
    // Paints behind the rows in place of the plain canvas colour (a conversation's background),
    // given the whole viewport whatever part is painted. fixed tells whether it paints now what
    // stays put behind the rows (a picture): while it does, a scroll repaints the whole viewport
    // instead of moving the pixels it has.
    void setBackdropPainter(std::function<void(QPainter&, const QRect&)> painter, std::function<bool()> fixed = {})
    {
        backdrop_ = std::move(painter);
        backdropFixed_ = std::move(fixed);
    }
    // Whether a scroll may move the pixels shown instead of painting them again.
    bool movesPixelsOnScroll() const { return !backdropFixed_ || !backdropFixed_(); }
    // Why a failed message failed, for its badge's tooltip; none when unknown.
    std::function<std::optional<FailedSendReason>(const Message&)> failedReasonOf;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class TranscriptAhead;
    friend class TranscriptEmbeds;
    friend class TranscriptPointer;
    friend class TranscriptTextSelection;
    // A row's height as last measured, at a width and for a content fingerprint; width 0: none.
    struct CachedHeight {
        size_t fingerprint = 0;
        int width = 0;
        int height = 0;
    };
    // ... for the row's present fingerprint (a new one forgets it).
    struct MeasuredSize {
        int width = 0;
        int height = 0;
    };
    struct Anchor {
        QString key;
        double offset = 0; // row top minus viewport top
        bool bottom = false;
        qsizetype index = -1; // where the key was when taken; checked before it is trusted
    };

    TranscriptRowInput inputFor(qsizetype index) const;
    size_t fingerprintOf(qsizetype index) const;
    size_t fingerprintOf(qsizetype index, const TranscriptRowInput& input) const;
    // The row's fingerprint taken again; true when it changed (what was measured is forgotten).
    bool refreshFingerprint(qsizetype index);
    int rowWidth() const;
    // The rows on screen as they were painted: a scroll moves their pixels only while each
    // keeps its layout and height.
    struct ShownRows {
        qsizetype first = -1;
        double firstY = 0; // the first row's top in the viewport
        double viewTop = 0;
        std::vector<std::pair<std::shared_ptr<TranscriptRowLayout>, int>> rows;
    };
    ShownRows shownRows() const;
    // How far the pixels shown may move to show the rows as they stand now; 0 when they must
    // be painted again.
    int pixelShiftSince(const ShownRows& shown) const;
    void paintRows(QPainter& painter, const QRect& area);
    // shown: what was on screen before a scroll, for its pixels to move instead of a repaint.
    void relayout(const std::optional<Anchor>& anchor, const ShownRows* shown = nullptr);
    void scrollViewTo(double top);
    void recomputePositions();
    // Measures the rows overlapping the viewport (and a margin); true when a height changed.
    bool measureVisible();
    std::shared_ptr<TranscriptRowLayout> layoutAt(qsizetype index);
    qsizetype rowAt(double contentY) const;
    double rowTop(qsizetype index) const { return tops_[index]; }
    Anchor captureAnchor() const;
    void restoreAnchor(const Anchor& anchor);
    void syncScrollBar();
    void dropFarLayouts();
    void armSpinner(const QString& key);
    void reportEdges();
    void remeasureRow(const QString& key);
    std::shared_ptr<TranscriptRowLayout> layoutForText(qsizetype index) const;

    TranscriptRows rows_;
    // The rows' keys, read from their messages: a copy of each cost a string a row.
    class RowKeys {
    public:
        explicit RowKeys(const QList<Message>& messages) : messages_(messages) {}
        QString operator[](size_t i) const { return msgRowKeyId(messages_.at(static_cast<qsizetype>(i))); }
        size_t size() const { return static_cast<size_t>(messages_.size()); }
        bool empty() const { return messages_.isEmpty(); }
        // The row of a key; -1 for none.
        qsizetype find(const QString& key) const;

    private:
        const QList<Message>& messages_;
    };
    RowKeys keys_{rows_.messages};
    std::vector<size_t> fingerprints_;
    std::vector<int> heights_;
    std::vector<int> tops_; // content y of each row (whole pixels: heights are); the centre line is 0
    double contentTop_ = 0;
    double contentBottom_ = 0;
    double viewTop_ = 0;        // content y of the viewport's top edge
    std::vector<MeasuredSize> measuredAt_; // by row
    QHash<QString, std::shared_ptr<TranscriptRowLayout>> layouts_;
    QHash<QString, int64_t> sendingSince_;
    std::vector<TimerHandle> spinnerTimers_;
    int measured_ = 0;
    const AppPalette* lastPalette_ = nullptr;
    double lastTextScale_ = 0;
    std::vector<char> known_;
    bool syncing_ = false;
    bool lastAtBottom_ = true;

    TranscriptMediaSource* media_ = nullptr;
    TranscriptRowMarks marks_{[this] { viewport()->update(); }};
    QVariantAnimation scrollAnimation_;
    bool selecting_ = false;
    QSet<QString> checkedKeys_;
    std::function<void(QPainter&, const QRect&)> backdrop_;
    std::function<bool()> backdropFixed_;
    TranscriptMovedPixels pixels_{viewport()};
    TranscriptPointer pointer_{*this};
    TranscriptEmbeds embeds_{*this};
    QString dividerKey_;
    TranscriptTextSelection selection_{*this};
    AnnexImageSource* annexImages_ = nullptr;
    TranscriptAvatarSource* avatars_ = nullptr;
    QHash<QString, std::vector<int>> tableOffsets_;
    size_t namesHash_ = 0;
    TranscriptAhead ahead_{*this};
};
