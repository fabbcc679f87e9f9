#pragma once
// What the shell needs of features that live beside it (the conversation list, the pending
// agent questions, the downloads, the local agents), bound by the application. Unbound, the
// flags are off, the counts 0 and the calls do nothing or fail.

#include "app/core/router/chat_selection.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <functional>
#include <optional>

// Some conversation counts toward the unread badge.
extern const Provider<bool> shellChatBadgeFlagProvider;
// Some pending agent question has a conversation to jump to.
extern const Provider<bool> shellAskMarkProvider;

struct DownloadsSummary {
    int running = 0;
    bool unseen = false;
    bool operator==(const DownloadsSummary&) const = default;
};
extern const StateProvider<DownloadsSummary> downloadsSummaryProvider;

struct ShellChatPort {
    // Resolves (creating when needed) the direct conversation with the peer and makes sure the
    // list has its row; gives the conversation id.
    std::function<Task<QString>(QString peerId, QString name, bool isAgent)> openDirect;
    // The row type ("direct", "group", "self", ...) of a listed conversation, empty when unknown.
    std::function<QString(const QString& chatId)> rowType;
};
extern const Provider<ShellChatPort> shellChatPortProvider;

using ShellReload = std::function<void()>;
extern const Provider<ShellReload> localAgentsReloadProvider;
extern const Provider<ShellReload> downloadsReloadProvider;

// Opens the add-contact page as a modal for a user id of the user-id form; the greeting, when
// given, stands in the field instead of the self-introduction.
using AddContactOpener = std::function<void(const QString& userId, const std::optional<QString>& greeting)>;
extern const Provider<AddContactOpener> addContactOpenerProvider;
