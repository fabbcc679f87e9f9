#pragma once
// The send side of one conversation's composer: sending the typed text, commands, the stop
// command and stickers; staging picked, pasted and dropped files and sending them with the
// typed caption (images first, a lone survivor on its own); the typing signal. What the user
// must be told comes back as a ComposerNotice; the view turns it into a snack.
//
//   ComposerSession session(scope, ComposerTarget{.chatId = c, .peerId = peer});
//   session.onNotice = [this](ComposerNotice n, int arg) { showAppSnack(this, textOf(n, arg), kindOf(n)); };
//   if (session.sendMessage({.text = field->toPlainText()}) == ComposerSendOutcome::sent) field->clear();

#include "app/core/models/fragment.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"
#include "app/features/chat/logic/outbound/caption_content.h"
#include "app/features/chat/logic/outbound/shared_link_preview.h"
#include "platform/async/task.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class MessageNotifier;
class OutboundAttachmentItem;
class OutboundImageItem;
struct ZipNotice;

// The conversation the composer writes to, as the transcript takes it.
struct ComposerTarget {
    QString chatId;
    bool isGroup = false;
    std::optional<QString> peerId;

    QString chatType() const { return isGroup ? QStringLiteral("group") : QStringLiteral("direct"); }
    // The conversation in a group, the peer in a direct chat; empty when it is missing.
    QString destinationId() const { return isGroup ? chatId : peerId.value_or(QString()); }
};

enum class ComposerNotice {
    peerInfoMissing,
    cannotOpenFilePicker,
    folderDropUnsupported,
    imageTooLarge,
    fileTooLarge,
    imageReadFailed,
    imageSendFailed,
    fileSendFailed,
    attachmentsSendFailed,
    attachmentCapNotice,
    clipboardNoImage,
    recordFailed,
    voiceSendFailed,
};
enum class ComposerNoticeKind { error, warning, info };
ComposerNoticeKind composerNoticeKind(ComposerNotice notice);

// What the input holds at send time. Fragments and mentions only when the input carries
// mention runs; else the plain text counts.
struct ComposerDraft {
    QString text;
    std::vector<Fragment> fragments;
    std::vector<MentionFragment> mentions;
    std::optional<SharedLinkPreview> linkPreview; // when the text holds a link
};

enum class ComposerSendOutcome { blocked, nothing, sent, sentStaged };

// The bytes and MIME type to upload for an image; tests put their own here.
using ComposerImageCompressor = std::function<std::pair<QByteArray, QString>(QByteArray bytes, QString mime)>;
// The attachments' upload compression (runs on the caller's thread: the session calls it on a
// worker); GIFs pass unchanged.
std::pair<QByteArray, QString> composerCompressImage(QByteArray bytes, QString mime);

// An empty text gives the empty caption, else one trimmed text fragment.
CaptionContent captionFromText(const QString& text);
// Blank trailing text fragments dropped; nothing left gives the empty caption.
CaptionContent captionFromComposed(std::vector<Fragment> fragments, std::vector<MentionFragment> mentions);
// The mention case of a send: the fragments without a blank last text fragment.
std::vector<Fragment> composerFragmentsForSend(std::vector<Fragment> fragments);

class ComposerSession : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kTypingIntervalMs = 3000;

    ComposerSession(ProviderContainer& scope, ComposerTarget target, QObject* parent = nullptr);
    ~ComposerSession() override;

    const ComposerTarget& target() const { return target_; }
    ProviderContainer& scope() const { return scope_; }

    // The notice and its number argument (the cap for attachmentCapNotice).
    std::function<void(ComposerNotice, int)> onNotice;
    // What the zipping of dropped folders reports (refusals, failures, skipped entries).
    std::function<void(const ZipNotice&)> onZipNotice;
    std::function<void(const QString&)> onSlashUse;
    std::function<void()> onScrollToBottom;
    std::function<bool()> mounted = [] { return true; };
    ComposerImageCompressor compressor = composerCompressImage;

    // Staged files go out with the draft as caption; else the text as the table says. The
    // caller clears the input on sent (and on sentStaged when the caption was not empty).
    ComposerSendOutcome sendMessage(const ComposerDraft& draft);
    bool sendCommandText(const QString& text);
    bool sendStop() { return sendCommandText(QStringLiteral("/stop")); }
    bool sendSticker(const QString& packId, const QString& stickerId);
    // At most one signal per kTypingIntervalMs; true when one went out.
    bool sendTyping();

    QList<PickedFile> staged() const;
    void stageAttachments(const QList<PickedFile>& files);
    void removeStaged(int index);
    bool sendOriginal() const { return sendOriginal_; }
    void setSendOriginal(bool on);
    // Dropped entries: the files are staged at once; folders are zipped in the background,
    // one batch of this conversation after another, and their archives staged.
    void stageDropped(const QList<PickedFile>& entries);

    // Copied files staged, else the image written as paste-<ms>.<ext> (PastedFiles) and staged;
    // false when neither was on the clipboard or the image could not be written.
    Task<bool> pasteFrom(QStringList copiedFiles, std::optional<std::pair<QByteArray, QString>> image);
    // A picked file or image (the picker's result); none when cancelled.
    void stagePicked(const std::optional<QString>& path);

    Task<void> handleDroppedFiles(QList<PickedFile> entries, CaptionContent caption, bool original);
    Task<void> sendConfirmed(QList<PickedFile> files, CaptionContent caption, bool original);
    Task<void> sendImageFromFile(PickedFile file, bool original, CaptionContent caption = {});
    Task<void> sendFileFromPath(CaptionContent caption, QString name, QString path, int64_t size);
    Task<void> sendVoice(QByteArray bytes, int64_t durationSeconds);

signals:
    void stagedChanged();

private:
    struct PreparedItem;
    Task<std::optional<PreparedItem>> prepareItem(QString path, QString name, bool original);
    std::optional<PreparedItem> prepareFileItem(const QString& path, const QString& name);
    Task<void> sendOne(QString path, QString name, CaptionContent caption, bool original);
    Task<void> sendImageAt(QString path, QString name, bool original, CaptionContent caption);
    Task<void> sendBatch(std::vector<std::shared_ptr<const OutboundAttachmentItem>> items, CaptionContent caption);
    Task<void> sendPreparedImage(std::shared_ptr<const OutboundImageItem> image, CaptionContent caption);
    std::shared_ptr<MessageNotifier> chat() const;
    void notice(ComposerNotice n, int arg = 0) const;
    bool isMounted() const { return !mounted || mounted(); }

    ProviderContainer& scope_;
    ComposerTarget target_;
    bool sendOriginal_ = false;
    std::optional<int64_t> lastTypingMs_;
};
