#pragma once
// The conversation shown in the right pane of the wide desktop layout.

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <optional>

struct ChatSelection {
    QString sessionId;
    QString name;
    bool isAgent = false;
    bool isGroup = false;
    std::optional<QString> peerId;
    std::optional<QString> draft;
    std::optional<QString> messageId;

    bool operator==(const ChatSelection&) const = default;
};

// None at first; kept until something replaces or clears it.
extern const StateProvider<std::optional<ChatSelection>> selectedChatProvider;
