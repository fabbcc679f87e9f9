/*
 * Sorts each message into a row kind and builds the keys and shared facts of its row.
 * computeRowSpec runs its tests in a fixed order and the first that holds decides; rowViewKey then
 * turns the chosen kind into the view's key. rowCommon needs only the list and an index, and takes
 * its row key from msgRowKeyId, as message bubbles do. Nothing here keeps state between calls.
 */
#include "app/features/chat/logic/transcript/transcript_rows.h"

#include "app/core/text/system_line.h"
#include "app/features/chat/logic/transcript/message_time_format.h"

#include <QSet>

bool isGroupEventKind(const QString& kind)
{
    static const QSet<QString> kinds = {
        QStringLiteral("member_joined"),        QStringLiteral("member_left"),          QStringLiteral("member_removed"),
        QStringLiteral("group_created"),        QStringLiteral("group_renamed"),        QStringLiteral("group_avatar_changed"),
        QStringLiteral("admin_appointed"),      QStringLiteral("admin_revoked"),        QStringLiteral("announcement_added"),
        QStringLiteral("announcement_updated"), QStringLiteral("announcement_removed"),
    };
    return kinds.contains(kind);
}

bool isInjectedSystemMessage(bool isGroup, bool isMine, const Message& message, const std::optional<QString>& peerId)
{
    // Without a known peer every incoming sender would differ from it, so a missing or empty peer
    // id answers false.
    if (isGroup || isMine || !peerId || peerId->isEmpty()) return false;
    return message.senderId != *peerId;
}

bool isHistoryMediaPlaceholder(const Message& message)
{
    if (!message.isFromHistorySync()) return false;
    bool anyMedia = false;
    // One media fragment with a local path is enough to show the message normally. Text fragments
    // are passed over, so a history message without media is no placeholder.
    for (const Fragment& f : message.fragments) {
        const auto* media = f.as<MediaFragment>();
        if (!media) continue;
        if (media->localPath && !media->localPath->isEmpty()) return false;
        anyMedia = true;
    }
    return anyMedia;
}

RowKind computeRowSpec(const Message& message, bool isGroup, bool isMine, const std::optional<QString>& peerId)
{
    const std::optional<QString> kind = message.metaKind();
    if (kind) {
        if (*kind == QLatin1String("encrypted_undelivered") || *kind == QLatin1String("encrypted_unsupported"))
            return RowKind::systemNotice;
        if (*kind == QLatin1String("permission_result")) return RowKind::permissionResult;
        if (*kind == QLatin1String("recall_notice")) return RowKind::recallNotice;
        if (isGroupEventKind(*kind)) return RowKind::systemEvent;
        // A known kind not named above falls through to the media and sender tests, so it can
        // still become an ordinary message row.
        if (!isKnownSystemKind(*kind)) return RowKind::systemUnsupported;
    }
    if (isHistoryMediaPlaceholder(message)) return RowKind::mediaPlaceholder;
    if (isInjectedSystemMessage(isGroup, isMine, message, peerId)) return RowKind::injectedSystem;
    return RowKind::message;
}

QString msgRowKeyId(const Message& message)
{
    if (!message.id.isEmpty()) return message.id;
    return QStringLiteral("cm-") + message.clientMsgId.value_or(QString());
}

QString rowViewKey(RowKind kind, const Message& message)
{
    // Only bubbles fall back to the client id; the other keyed kinds use the server id as it
    // stands.
    switch (kind) {
    case RowKind::systemNotice: return QString();
    case RowKind::permissionResult: return QStringLiteral("perm-result-") + message.id;
    case RowKind::systemEvent: return QStringLiteral("sysevt-") + message.id;
    case RowKind::systemUnsupported: return QStringLiteral("sysunsup-") + message.id;
    case RowKind::mediaPlaceholder: return QStringLiteral("placeholder-") + message.id;
    case RowKind::injectedSystem: return QStringLiteral("sys-") + message.id;
    case RowKind::recallNotice: return QStringLiteral("recall-notice-") + message.id;
    case RowKind::message: return QStringLiteral("msg-") + msgRowKeyId(message);
    }
    return QString();
}

RowCommon rowCommon(const QList<Message>& messages, qsizetype index, const QString& ownUserId)
{
    const Message& m = messages.at(index);
    RowCommon facts;
    facts.isMine = !ownUserId.isEmpty() && m.senderId == ownUserId;
    facts.rowKey = msgRowKeyId(m);
    // Rows 0, 5, 10 and so on get a label, and so does the first row of a local day: row 7 has one
    // only if row 6 fell on another day. Testing index 0 first keeps index - 1 inside the list.
    facts.showTime = index == 0 || index % 5 == 0 || !isSameLocalDay(messages.at(index - 1).emittedAt, m.emittedAt);
    return facts;
}
