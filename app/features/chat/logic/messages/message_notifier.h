#pragma once
// One conversation's messages: the transcript the chat room shows and every operation on it —
// sends with their acknowledgement watchdog, failures and resends, received messages,
// deliveries, reactions, streamed agent replies, recall, deletion and clearing. The realtime
// hub reaches it as the conversation's ChatMessageEventSink. One per conversation id, through
// messageProvider; created on first use and seeded from the local database.
//
//   auto chat = scope.read(messageProvider(chatId).notifier);
//   co_await chat->sendText("hi", "direct", peerId);
//   const MessageState& s = scope.read(messageProvider(chatId));

#include "app/core/models/envelope.h"
#include "app/core/models/fragment.h"
#include "app/core/models/message.h"
#include "app/core/models/message_reaction.h"
#include "app/core/models/reply_ref.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/features/chat/logic/messages/message_state.h"
#include "app/features/chat/logic/outbound/caption_content.h"
#include "app/features/chat/logic/outbound/outbound_attachment_item.h"
#include "app/features/chat/logic/outbound/outbound_draft.h"
#include "app/features/chat/logic/outbound/shared_link_preview.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppDatabase;
class LiveChatSinkRegistry;
class PendingSendStore;
class RecallTraceRegistry;
class WsSendApi;

// How a recall request ended.
enum class RecallOutcome { ok, alreadyInFlight, notAllowed, windowExpired, rateLimited, offline, noAnswer };

// One pending recall request and what it leaves for its notice; defined with the recall code.
struct RecallAttempt;
struct RecalledSnapshot;

class MessageNotifier : public StateNotifier<MessageState>, public ChatMessageEventSink {
public:
    static constexpr int64_t kAckTimeoutMs = 45'000;
    // How often a send past the watchdog whose answer may still come is looked at again.
    static constexpr int64_t kAckRecheckMs = 5'000;
    static constexpr size_t kMaxTrackedStreams = 32;

    MessageNotifier(Ref& ref, const QString& chatId);
    ~MessageNotifier() override;

    const QString& chatId() const { return chatId_; }

    // --- lifecycle and paging ---
    Task<void> refreshFromDb() override;
    // One page older than the oldest message held; nothing once a page came back short (the
    // store holds nothing older) until the store is refreshed again.
    Task<void> loadOlder();
    bool reachedStart() const { return reachedStart_; }

    // --- sending ---
    // Without replyTo the conversation's reply draft is taken (and cleared).
    Task<void> sendText(QString text, QString chatType, QString peerId, std::optional<ReplyRef> replyTo = std::nullopt);
    Task<void> sendComposed(QString chatType, std::vector<Fragment> fragments, std::vector<MentionFragment> mentions,
                            QString peerId, std::optional<SharedLinkPreview> linkPreview = std::nullopt);
    Task<void> sendImage(QByteArray bytes, CaptionContent caption, QString chatType, std::optional<int64_t> height,
                         QString localPath, QString mime, QString peerId, std::optional<int64_t> width);
    Task<void> sendFile(CaptionContent caption, QString chatType, QString fileName, QString mime, QString localPath,
                        int64_t sizeBytes, QString peerId);
    Task<void> sendVoice(QByteArray bytes, QString chatType, int64_t durationSeconds, QString mime, QString peerId);
    Task<void> sendAttachments(CaptionContent caption, QString chatType,
                               std::vector<std::shared_ptr<const OutboundAttachmentItem>> items, QString peerId);
    Task<void> sendSticker(QString chatType, QString packId, QString stickerId, QString peerId);

    // --- realtime port ---
    Task<void> onReceive(const Envelope& envelope) override;
    Task<void> onAck(Envelope envelope) override;
    void onAckAwaitingStore(const QString& traceId) override;
    Task<void> onMessageError(Envelope envelope) override;
    Task<void> onDelivered(Envelope envelope) override;
    Task<void> onReply(Envelope envelope) override;
    Task<void> onStreamStart(Envelope envelope) override;
    Task<void> onStreamDelta(Envelope envelope) override;
    Task<void> onStreamDone(Envelope envelope) override;
    Task<void> onStreamFailed(Envelope envelope) override;
    Task<void> onReaction(Envelope envelope) override;
    std::optional<QString> pendingClientIdForTrace(const QString& traceId) const override;
    std::optional<Message> sealedMessageById(const QString& messageId) const override;

    // --- failure and resend ---
    bool canResendFailed(const QString& clientMsgId) const;
    Task<void> resendFailedMessage(QString chatType, QString clientMsgId, QString peerId);
    void deleteFailedMessage(const QString& clientMsgId);
    std::optional<FailedSendReason> failedReasonFor(const QString& clientMsgId) const;

    // --- reactions ---
    Task<void> sendReaction(QString messageId, QString emoji);

    // --- recall, deletion and audio (message_notifier_recall.cpp, message_notifier_delete.cpp) ---
    Task<RecallOutcome> sendRecall(QString messageId);
    // The drop hook of the recall purge.
    void dropMessagesLocally(const QSet<QString>& messageIds);
    Task<void> deleteMessages(QSet<QString> messageIds);
    Task<void> clearAll();
    // Fails when the probe fails.
    Task<void> ensureAudioDuration(Message message);
    // An audio url's duration in ms, none when unknown; replaceable (tests). Until the application
    // installs the media back end's probe it is unknownAudioDuration, which the wiring check sees.
    using AudioDurationProbe = std::function<Task<std::optional<int64_t>>(QString url)>;
    static AudioDurationProbe audioDurationProbe;
    static Task<std::optional<int64_t>> unknownAudioDuration(QString url);

protected:
    void dispose() override;

private:
    // --- recall, deletion and audio (message_notifier_recall.cpp, message_notifier_delete.cpp) ---
    // True when the trace is a recall attempt's; the attempt is then completed with the outcome.
    bool completeRecallIfTracked(const QString& traceId, RecallOutcome outcome);
    void completeRecall(const QString& traceId, RecallOutcome outcome);
    void disarmRecall(const QString& traceId);
    // Disposal: every attempt's watchdog and trace go, and its outcome becomes noAnswer.
    void cancelRecallAttempts();
    Task<bool> hasRecallTombstone(QString messageId);
    RecalledSnapshot snapshotForRecall(const QString& messageId) const;
    Task<void> recordRecallNotice(RecalledSnapshot snapshot);
    Task<void> loadRecallNotices();
    void mergeNoticesIntoWindow();
    void applyAudioDuration(const QString& messageId, int64_t durationMs);
    // --- end of recall, deletion and audio ---

    // Lifecycle (message_notifier.cpp).
    Task<void> seedFromRepo();
    void mergeSeeded(const QList<Message>& fresh);
    void markSeeded();
    Task<void> runPendingSendGc();
    void fireAndForget(const char* tag, Task<void> task);
    // Not disposed (and not being disposed): continuations after an await check it.
    bool live() const { return *alive_ && !disposing_; }
    // The open per-user database, or nullptr when there is none or it failed to open.
    Task<std::shared_ptr<AppDatabase>> awaitDatabase();
    Task<std::shared_ptr<PendingSendStore>> awaitPendingStore();
    QString ownUserId() const;
    // The item with that client id, or -1.
    int indexOfClientId(const QString& clientMsgId) const;
    int indexOfId(const QString& messageId) const;
    void dropInflight(const QString& traceId);

    // Sending (message_notifier_send.cpp).
    std::optional<ReplyRef> takeReplyDraft();
    Task<void> send(std::shared_ptr<const OutboundDraft> draft);
    OutboundDraftFields draftFields(const QString& chatType, const QString& peerId) const;
    // Moves the conversation row for an own message.
    void moveChatRow(int64_t emittedAt, const std::vector<Fragment>& fragments, const QString& senderId,
                     std::optional<QString> chatType);
    void armAckTimeout(const QString& clientMsgId, const QString& traceId, int64_t delayMs = kAckTimeoutMs);
    void clearUploadProgress(const OutboundDraft& draft);
    void applyAttachmentUploaded(const QString& clientMsgId, int index, const MediaFragment& uploaded);
    Task<void> persistPendingSend(QString clientMsgId, QString traceId);
    Task<void> deletePendingSend(QString traceId);
    Task<std::optional<QString>> clientIdForTrace(QString traceId);
    void refreshEncryptionStatus();

    // Failure and resend (message_notifier_failure.cpp).
    // byWatchdog: no answer came, so the trace stays known for a late acknowledgement.
    void markOptimisticFailed(const QString& clientMsgId, const QString& traceId, bool byWatchdog = false,
                              std::optional<FailedSendReason> reason = std::nullopt);
    // Forgets the watchdog-failed sends of the client ids chosen, with their journal rows.
    void forgetFailedTraces(const std::function<bool(const QString&)>& ofClient);
    // The reason a failed build shows, when it is more than "not delivered".
    static std::optional<FailedSendReason> failedReasonOf(std::exception_ptr error);
    int findFailed(const QString& clientMsgId) const;
    static bool isMessageResendable(const Message& message);
    Task<void> resendUploaded(Message failed, QString chatType, QString peerId);

    // Receive, delivery and reactions (message_notifier_receive.cpp).
    Task<Message> mapFrame(const Envelope& envelope);
    void applySlot(const MessageReaction& reaction);
    void recomputeReactions(const QString& messageId);
    void persistReaction(const MessageReaction& reaction);

    // Streams (message_notifier_streams.cpp).
    void appendStreaming(const Message& message);
    void replaceByIdentity(const Message& oldMessage, const Message& newMessage, const std::optional<QString>& trackId,
                           const std::optional<QString>& untrackId);

    Ref ref_;
    QString chatId_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool disposing_ = false;
    // Completed when the first load from the database has ended, however it ended.
    Completer<void> seeding_;
    std::vector<Completer<void>> databaseWaiters_;
    std::map<QString, TimerHandle> ackTimers_;
    TimerHandle firedAckTimer_;
    std::map<QString, std::shared_ptr<RecallAttempt>> recallAttempts_;
    QSet<QString> recallInFlight_;
    std::shared_ptr<RecallTraceRegistry> recallTraces_;
    std::shared_ptr<WsSendApi> ws_;
    std::shared_ptr<LiveChatSinkRegistry> liveSinks_;
    QHash<QString, std::shared_ptr<const OutboundDraft>> keptDrafts_;
    QHash<QString, FailedSendReason> failedReasons_;
    // Trace id -> client id of sends the watchdog failed: the service may still accept them,
    // and a late acknowledgement turns the bubble sent instead of leaving a duplicate to resend.
    QHash<QString, QString> failedTraceToClient_;
    // Reactor user id -> newest reaction, in the order reactors first reacted.
    QHash<QString, std::vector<MessageReaction>> reactionSlots_;
    QSet<QString> droppedIds_;
    // Bumped by clearAll: a page read from the database before a clear must not bring the
    // cleared messages back.
    uint64_t clears_ = 0;
    bool reachedStart_ = false;
    QList<Message> recallNotices_;
    QHash<QString, QSet<QString>> deliveredBy_;
};

// One notifier per conversation id; never disposed automatically.
extern const NotifierProviderFamily<MessageNotifier, QString> messageProvider;
