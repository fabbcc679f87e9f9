#pragma once
// The screen of one conversation: the header with its title block and conversation menu, a
// group's announcement strip, the transcript that follows the newest message, pages older
// history in and locates messages, the new-messages pill and the scroll-to-bottom button, the
// banners of a conversation that can no longer be written to, and the place of the composer.
//
//   auto* room = new ChatRoomPage(scope, &router, ChatRoomArgs::fromSelection(selection, true));
//   room->setComposer(composer);

#include "app/core/widgets/shared/kit_motion.h"
#include "app/features/chat/logic/room/chat_room_location.h"
#include "app/features/chat/logic/room/composer_height_drag.h"
#include "app/features/chat/logic/room/room_availability.h"
#include "app/features/chat/logic/room/room_history_pager.h"
#include "app/features/chat/logic/room/transcript_follow.h"

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/time/clock.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class AppRouter;
class ChatRoomTitle;
class ConversationAppsMark;
class GroupAnnouncementBanner;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class PendingVoiceBubble;
class RoomSelection;
class TranscriptPane;
class TranscriptView;

class ChatRoomPage : public QWidget {
    Q_OBJECT
public:
    ChatRoomPage(ProviderContainer& scope, AppRouter* router, ChatRoomArgs args, QWidget* parent = nullptr);
    ~ChatRoomPage() override;

    const ChatRoomArgs& args() const { return args_; }
    // The same conversation chosen again with new arguments: a new message to locate is
    // jumped to, a new draft replaces the composer's text.
    void updateArgs(ChatRoomArgs next);
    // Puts the composer below the transcript (replacing an earlier one); hidden while the
    // conversation is unavailable.
    void setComposer(QWidget* composer);

    // What tests read.
    ChatRoomTitle* title() const { return title_; }
    TranscriptPane* transcript() const { return transcript_; }
    TranscriptView* view() const;
    QToolButton* menuButton() const { return menuButton_; }
    GroupAnnouncementBanner* announcementBanner() const { return banner_; }
    bool nearBottom() const { return nearBottom_; }
    int newMessageCount() const { return newCount_; }
    bool pillShown() const;
    bool scrollButtonShown() const;
    // The peer-gone or group-gone banner's text, empty when none shows.
    QString availabilityBannerText() const;
    // The unavailable bar's text (in the composer's place), empty when the composer shows.
    QString unavailableText() const;
    const std::optional<QString>& unreadDividerKey() const { return unreadDivider_; }
    const QString& highlightedRow() const { return highlighted_; }
    std::shared_ptr<RoomHistoryPager> pager() const { return pager_; }
    RoomSelection* selection() const { return selection_; }

    // Locates a message by server id: pages older history in, parks the row and flashes it.
    Task<void> scrollToOriginal(QString messageId);
    void scrollToBottom();
    void jumpToBottomFromPill();
    // The conversation launcher beside the "more" button.
    void openMoreInfo();
    void refreshAgentZandel();
    Task<void> clearHistory();
    // The banner's tap: records the revision as dismissed, then opens the announcements.
    Task<void> openAnnouncementPage();
    // The self chat's lock and hint while it has no messages.
    bool selfChatHintShown() const;
    // The bar above the composer (the right pane only; null elsewhere).
    QWidget* composerHeightHandle() const { return heightHandle_; }
    // A voice recording runs from start to end: meanwhile the transcript ends with the pending
    // voice bubble.
    void voiceRecordingStarted();
    void voiceRecordingEnded();
    const std::optional<int64_t>& recordingStart() const { return recordingStart_; }
    PendingVoiceBubble* pendingVoiceBubble() const { return pendingVoice_; }
    // The floating cues' fade-and-scale, 0..1 (tests).
    double pillCueValue() const { return pillCue_.value(); }
    // Asked before the history is deleted; tests answer it.
    std::function<Task<bool>(QWidget* context)> confirmClear;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    void onScrolled();
    void onMessages();
    void updateNearBottom();
    void recomputeNewCount();
    void noteSeenRows();
    void placeFloatingCues();
    void applyCue(QWidget* cue, const KitTween& tween, QPoint at);
    void refreshSelfChatHint();
    void applyComposerHeight();
    void refreshAvailability();
    void resyncPeerStanding();
    void dismissAnnouncement();
    void flashRow(const QString& key);
    Task<void> ensureVisible(QString key, bool alignTop, bool flash, int parkMs, bool announceMiss);
    Task<void> locateFirstUnreadOnEntry();
    void afterSeeded();
    void clearActiveChat();
    TranscriptScrollMetrics metrics() const;
    QList<TranscriptBuiltRow> builtRows() const;
    std::optional<TranscriptBuiltRow> builtRow(const QString& key) const;
    void parkRow(const TranscriptBuiltRow& row, std::optional<double> alignment, int durationMs);
    QList<Message> messages() const;
    QString ownUserId() const;

    ProviderContainer& scope_;
    QPointer<AppRouter> router_;
    ChatRoomArgs args_;
    std::shared_ptr<RoomHistoryPager> pager_;
    QVBoxLayout* layout_;
    ChatRoomTitle* title_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    ConversationAppsMark* appsMark_ = nullptr;
    GroupAnnouncementBanner* banner_ = nullptr;
    QWidget* transcriptArea_;
    QVBoxLayout* transcriptColumn_;
    std::optional<int64_t> recordingStart_;
    PendingVoiceBubble* pendingVoice_ = nullptr;
    TranscriptPane* transcript_;
    QPushButton* pill_;
    QToolButton* bottomButton_;
    QWidget* goneBanner_;
    QLabel* goneText_;
    QPushButton* clearButton_;
    QWidget* unavailableBar_;
    QLabel* unavailableText_;
    QWidget* composerSlot_;
    QWidget* selfHint_ = nullptr;
    QWidget* heightHandle_ = nullptr;
    std::optional<ComposerHeightDrag> heightDrag_;
    KitTween pillCue_;
    KitTween buttonCue_;
    QPointer<QWidget> composer_;
    RoomSelection* selection_ = nullptr;

    bool nearBottom_ = true;
    std::optional<QString> followAnchor_;
    QSet<QString> seenRows_;
    int newCount_ = 0;
    QString highlighted_;
    TimerHandle highlightTimer_;
    bool entryLocateDone_ = false;
    bool seededHandled_ = false;
    std::optional<QString> unreadDivider_;
    bool standingKnown_ = false;
    bool launcherOpen_ = false;
    Completer<std::optional<int64_t>> entryWatermark_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<ProviderSubscription> subs_;
    ProviderSubscription zandelRefresh_;
};
