#pragma once
// An opened conversation's transcript over its message state: the rows, loading older history
// as the reader nears the top, the message menu and the actions rows offer (reactions, recall,
// quote, copy, command links, the failed-message actions).

#include "app/core/models/message.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/features/chat/logic/writing_aids/reply_quote_name.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

// The entries of a message's menu; the menu acts by these, never by their text, which two
// entries may share in some language.
enum class MessageMenuEntry { divider, emoji, quote, copyAll, copyImage, copyFile, forward, share, download, reveal, scanQr, selectMultiple, recall, remove };

class TranscriptPane : public QWidget {
    Q_OBJECT
public:
    TranscriptPane(ProviderContainer& scope, QString chatId, bool isGroup, std::optional<QString> peerId,
                   QWidget* parent = nullptr);
    ~TranscriptPane() override;

    TranscriptView* view() const { return view_; }
    const QString& chatId() const { return chatId_; }
    // The items of the menu shown last (tests).
    const QList<ContextMenuItem>& lastMenuItems() const { return lastMenuItems_; }

    // The entries of a message's menu, in order ("" is a divider), as the menu would show now;
    // the media entries act on media number mediaIndex, else on the message's first media.
    QStringList menuEntriesFor(const Message& message, int mediaIndex = -1) const;
    QList<MessageMenuEntry> menuEntryIdsFor(const Message& message, int mediaIndex = -1) const;
    static QString menuEntryLabel(MessageMenuEntry entry);
    // What a mini-app card in this message hands the mini-app window as its owner: the sender,
    // only for others' messages in a listed direct conversation whose peer is an agent.
    std::optional<QString> miniAppCardOwnerAgentId(const Message& message) const;
    // Takes over loading older history (the chat room pages by its own rules); the pane then
    // no longer loads on its own.
    void setOlderLoader(std::function<void()> loader) { olderLoader_ = std::move(loader); }
    // The room's message actions; their menu entries show only when set.
    std::function<void(const Message&)> onForward;
    std::function<void(const Message&)> onSelectMultiple;
    std::function<void(const Message&)> onDelete;
    // A click on a quote: locate the quoted message.
    std::function<void(const QString& messageId)> onJumpToQuoted;
    // A right click on a sender's avatar in a group: mention the sender in the composer.
    std::function<void(const QString& userId, const QString& displayName)> onMentionFromAvatar;
    // A click on a sender's avatar (the profile popover).
    std::function<void(const QString& userId, const QPoint& globalPos)> onAvatarTapped;

private:
    void rebuildRows();
    void showMessageMenu(const Message& message, const QPoint& globalPos, int mediaIndex);
    void showFailedActions(const Message& message, const QPoint& globalPos);
    void showSelectionMenu(const QPoint& globalPos);
    void openReactionPicker(const Message& message, const QPoint& globalPos);
    void scheduleRebuild();
    // Names and previews the rows' annexes show, each watched while a row needs it.
    void fillAnnexFacts(TranscriptRows& rows);
    // Each sender's avatar from their display record (the friend remark first in a direct
    // chat) and gone flag, watched while a row of theirs is loaded.
    void fillSenderAvatars(TranscriptRows& rows);
    // Senders and reactors by the group's display rules: the member's group nickname, else the
    // display record, else the name a loaded message carries.
    void fillGroupNames(TranscriptRows& rows);
    void openLink(const QString& target);
    void recall(const Message& message);
    void copyImage(const Message& message, const MediaFragment& media);
    void scanQr(const MediaFragment& media);
    void copyFile(const Message& message, const MediaFragment& media);
    void download(const Message& message, const MediaFragment& media);
    // The saved copy of the attachment in the downloads folder, by the name its bubble saves it under.
    // The name a download of the media is saved under (its place among the message's media of its kind).
    QString downloadName(const Message& message, const MediaFragment& media) const;
    std::optional<QString> downloadedCopy(const Message& message, const MediaFragment& media) const;
    QString ownUserId() const;

    ProviderContainer& scope_;
    QString chatId_;
    bool isGroup_;
    std::optional<QString> peerId_;
    TranscriptView* view_;
    QList<ContextMenuItem> lastMenuItems_;
    std::optional<int64_t> splitMarkerTime_;
    std::optional<QString> splitMarkerId_;
    bool loadingOlder_ = false;
    std::function<void()> olderLoader_;
    std::vector<ProviderSubscription> subs_;
    std::map<ReplyQuoteNameKey, ProviderSubscription> quoteNameSubs_;
    std::map<QString, ProviderSubscription> userNameSubs_;
    std::map<QString, ProviderSubscription> zandelIdentitySubs_;
    std::map<QString, std::pair<ProviderSubscription, ProviderSubscription>> avatarSubs_;
    std::map<QString, ProviderSubscription> reactorSubs_;
    bool rebuildQueued_ = false;
    std::optional<QRgb> ownFillLight_;
    std::optional<QRgb> ownFillDark_;
    bool hasWallpaper_ = false;
    bool tintedScheme_ = false;
};

// Transcript links: "mention:" does nothing, "command:" fills the composer, a web address
// without a host is refused, and everything else goes to the kit's link launcher.
bool isTranscriptHostlessWebLink(const QString& target);
