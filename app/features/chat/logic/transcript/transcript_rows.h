#pragma once
// Which view each message of a transcript gets, the key every other part of the chat room
// names its row by, and the facts common to all rows (mine, key, time label).
//
//   RowKind kind = computeRowSpec(m, isGroup, m.senderId == me, peerId);
//   QString key = msgRowKeyId(m);   // server id, else "cm-" + client id

#include "app/core/models/message.h"

#include <QList>
#include <QString>

#include <optional>

enum class RowKind { systemNotice, permissionResult, systemEvent, systemUnsupported, mediaPlaceholder, injectedSystem, recallNotice, message };

// The 11 metadata kinds of group events.
bool isGroupEventKind(const QString& kind);

bool isInjectedSystemMessage(bool isGroup, bool isMine, const Message& message, const std::optional<QString>& peerId);
// A message restored from history whose media have no copy on this computer.
bool isHistoryMediaPlaceholder(const Message& message);
RowKind computeRowSpec(const Message& message, bool isGroup, bool isMine, const std::optional<QString>& peerId);
QString msgRowKeyId(const Message& message);
// The key of the row's view: "msg-" + row key for bubbles, a prefix + server id for the system
// kinds, empty for the encryption notice.
QString rowViewKey(RowKind kind, const Message& message);

struct RowCommon {
    bool isMine = false;
    QString rowKey;
    bool showTime = false;
};

// index must lie within messages; ownUserId empty when nobody is signed in.
RowCommon rowCommon(const QList<Message>& messages, qsizetype index, const QString& ownUserId);
