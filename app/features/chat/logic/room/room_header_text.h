#pragma once
// The chat room header's texts: the title and the one status line under it (who is typing,
// the agent thinking, online or last seen), as plain rules over what the header watches.

#include "app/core/models/presence.h"
#include "app/core/providers/typing_status_provider.h"

#include <QString>

#include <functional>
#include <optional>

struct TypistName {
    QString name; // group nickname when not blank, else the profile name
    bool isAgent = false;
};

QString roomTitleText(bool isSelfChat, bool isGroup, const QString& peerId, const QString& friendDisplayName,
                      const QString& routeName);

// The typing line of a group: one typist by name ("thinking" for agents), several as a count.
std::optional<QString> groupTypingLine(const TypingState& typing, const QString& sessionId, const QString& ownUserId,
                                       int64_t nowMs, const std::function<TypistName(const QString& userId)>& nameOf);
// The typing line of a direct chat: an agent peer's thinking wins, its typing signal is ignored.
std::optional<QString> directTypingLine(const TypingState& typing, const QString& sessionId, int64_t nowMs, bool isAgent,
                                        bool thinking);

struct PresenceLine {
    bool online = false;
    QString text; // empty: no line
};
PresenceLine presenceLineFor(const Presence& presence);
