#pragma once
// Reloads the hub starts without waiting: friends, friend requests, the moments feed, and the
// cached details of one conversation. Each does nothing until the application binds it.

#include "platform/state/state.h"

#include <QString>

#include <functional>

using Reloader = std::function<void()>;
using ConversationInvalidator = std::function<void(const QString& chatId)>;

inline const Provider<Reloader> friendsReloaderProvider{"friendsReloader", [](Ref&) { return Reloader([] {}); }};
inline const Provider<Reloader> friendRequestsReloaderProvider{"friendRequestsReloader",
                                                               [](Ref&) { return Reloader([] {}); }};
inline const Provider<Reloader> momentsFeedReloaderProvider{"momentsFeedReloader", [](Ref&) { return Reloader([] {}); }};
inline const Provider<ConversationInvalidator> conversationInvalidatorProvider{
    "conversationInvalidator", [](Ref&) { return ConversationInvalidator([](const QString&) {}); }};
