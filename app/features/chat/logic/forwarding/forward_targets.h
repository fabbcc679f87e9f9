#pragma once
// Where a forward can go: the conversations that can receive one (notes first), the friends
// without a direct conversation among them, the names and avatars shown for them in the
// picker, and the targets the chosen entries become, creating a direct conversation or the
// own notes conversation on the way when it does not exist yet.
//
//   auto entries = forwardPickerCandidates(scope);
//   auto targets = co_await resolveForwardEntries(scope, candidates, chosenIds, onFailure);

#include "app/core/models/chat.h"
#include "app/core/models/friendship.h"
#include "app/core/models/user_profile.h"
#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#endif

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class ProviderContainer;

struct ForwardTarget {
    QString conversationId;
    QString recipientId; // the peer in a direct chat, the group itself, the own id in notes
    QString chatType;    // "direct" or "group"
    QString displayName;
    bool operator==(const ForwardTarget&) const = default;
};

inline constexpr const char* kSelfNotePlaceholderId = "__self_note_placeholder__";

QList<Chat> forwardableChats(const QList<Chat>& conversations, const QSet<QString>& hiddenIds);
QList<Friendship> forwardableContacts(const QList<Friendship>& friends, const QList<Chat>& conversations);
QString conversationDisplayName(const Chat& chat, const QString& fallback, const std::optional<SessionPeer>& lastKnown,
                                const QString& remark, const QString& selfTitle);
QString conversationAvatarUrl(const Chat& chat, const std::optional<SessionPeer>& lastKnown);
ForwardTarget forwardTargetFor(const Chat& chat, const QString& fallback, const std::optional<SessionPeer>& lastKnown = {},
                               const QString& ownUserId = {}, const QString& remark = {}, const QString& selfTitle = {});
// The group whose members the confirmation may mention: only for exactly one group target.
std::optional<QString> mentionSessionForTargets(const QList<ForwardTarget>& targets);

// One row the picker offers.
struct ForwardCandidateEntry {
    QString id;
    QString title;
    QString avatarUrl;
    QString kind; // "self", "group" or "friend"
};

// What the picker is built from, read at the moment it opens.
struct ForwardCandidates {
    QList<Chat> chats;         // placeholder for notes first when needed
    QList<Friendship> contacts; // friends without a direct chat among chats
    QHash<QString, QString> remarks;
    QString ownUserId;
    QList<ForwardCandidateEntry> entries;
    bool isEmpty() const { return chats.isEmpty() && contacts.isEmpty(); }
};
ForwardCandidates forwardPickerCandidates(ProviderContainer& scope);

// The chosen entries (in entry order) as targets. A failing entry is reported and left out;
// the others still become targets.
Task<QList<ForwardTarget>> resolveForwardEntries(ProviderContainer& scope, ForwardCandidates candidates,
                                                 QStringList chosenIds, std::function<void()> onEntryFailed);
