#pragma once
// What the root widget needs of the desktop message notifications, which live in the desktop
// feature: starting them, hearing which conversation's notification the user clicked, and the
// route values of a conversation as the list knows it. Unbound, nothing starts and no tap
// arrives.

#include "app/core/router/chat_selection.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/ports.h"
#include "platform/state/state.h"
#endif

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>

struct DesktopNotificationTaps {
    using TapListener = std::function<void(const QString& chatId)>;
    // Starts the notifications without waiting for them.
    std::function<void()> start;
    // Calls the listener for every tap while `context` lives.
    std::function<QMetaObject::Connection(QObject* context, TapListener listener)> onTap;
    // A conversation that is not in the list gives an empty name, both flags false, no peer.
    std::function<ChatSelection(const QString& chatId)> chatFor;
};

inline const Provider<DesktopNotificationTaps> desktopNotificationTapsProvider{
    "desktopNotificationTaps", [](Ref&) { return DesktopNotificationTaps{}; }};
inline const PortDeclaration desktopNotificationTapsPort = declarePort(desktopNotificationTapsProvider, PORT_MEMBER(DesktopNotificationTaps, start), PORT_MEMBER(DesktopNotificationTaps, onTap), PORT_MEMBER(DesktopNotificationTaps, chatFor));
