#pragma once
// Small services of other parts of the application that the hub's handlers call: presence,
// typing, the user cache, the recall purge. Each is unbound (the step is skipped) until the
// application binds it.

#include "app/core/models/envelope.h"
#include "platform/async/task.h"
#include "platform/state/ports.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Applies a "presence.snapshot" or "presence.update" frame.
using PresenceDispatch = std::function<void(const Envelope& envelope)>;
inline const Provider<PresenceDispatch> presenceDispatchProvider{"presenceDispatch",
                                                                 [](Ref&) { return PresenceDispatch(); }};

// Applies a "typing.update" frame.
using TypingApply = std::function<void(const Envelope& envelope)>;
inline const Provider<TypingApply> typingApplyProvider{"typingApply", [](Ref&) { return TypingApply(); }};

// Expires and drops a user's cached profile and peer, so the next read fetches them.
using UserInvalidator = std::function<void(const QString& userId)>;
inline const Provider<UserInvalidator> userInvalidatorProvider{"userInvalidator",
                                                               [](Ref&) { return UserInvalidator(); }};

// The users whose direct messages raise no notification.
inline const Provider<QSet<QString>> hubBlockedUserIdsProvider{"hubBlockedUserIds", [](Ref&) { return QSet<QString>(); }};
inline const PortDeclaration hubBlockedUserIdsPort = declarePort(hubBlockedUserIdsProvider);
// The conversation open on screen, or none.
inline const Provider<std::optional<QString>> hubActiveChatProvider{"hubActiveChat",
                                                                    [](Ref&) { return std::optional<QString>(); }};
inline const PortDeclaration hubActiveChatPort = declarePort(hubActiveChatProvider);

// The application is in the foreground (lifecycle state resumed).
inline const Provider<bool> hubAppResumedProvider{"hubAppResumed", [](Ref&) { return true; }};
inline const PortDeclaration hubAppResumedPort = declarePort(hubAppResumedProvider);

// Purges a recalled message from storage and memory, then records the frame through its sink.
class RecallPurgerPort {
public:
    using AckSink = std::function<void(const Envelope& envelope)>;
    virtual ~RecallPurgerPort() = default;
    virtual void setAckSink(AckSink sink) = 0;
    virtual Task<void> applyRecall(std::optional<Envelope> envelope, QString chatId, QString targetMessageId) = 0;
};
inline const Provider<std::shared_ptr<RecallPurgerPort>> recallPurgerProvider{
    "recallPurger", [](Ref&) { return std::shared_ptr<RecallPurgerPort>(); }};
inline const PortDeclaration recallPurgerPort = declarePort(recallPurgerProvider);

// The sound and the desktop notification of an incoming message; each shows only in its own
// situation (foreground for the sound, background for the notification).
class IncomingAlerts {
public:
    virtual ~IncomingAlerts() = default;
    virtual void playIncomingMessageSound() = 0;
    virtual void showIncoming(const QString& preview, const QString& chatId, const QString& title) = 0;
};
inline const Provider<std::shared_ptr<IncomingAlerts>> incomingAlertsProvider{
    "incomingAlerts", [](Ref&) { return std::shared_ptr<IncomingAlerts>(); }};
inline const PortDeclaration incomingAlertsPort = declarePort(incomingAlertsProvider);
