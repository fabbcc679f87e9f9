#pragma once
// What the root widget needs to turn a link into navigation, from features above it: the
// direct conversation with a user as the list knows it, the user's profile, and the resolve
// of a shared agent image. Unbound,
// no conversation is found and nothing opens.

#include "app/core/router/chat_selection.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/ports.h"
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

struct DeepLinkPort {
    // The first listed non-group conversation with that peer: id, title (else the peer's
    // name) and the peer's agent flag.
    std::function<std::optional<ChatSelection>(const QString& peerId)> directChatWith;
    // The user's profile page, which offers the friendship itself; completes when it closes.
    std::function<Task<void>(QPointer<QWidget> context, QString userId)> openProfile;
    // Resolves a share address and reacts to the result on the context's screen, as to a
    // scanned code; fails with the resolve's error.
    std::function<Task<void>(QPointer<QWidget> context, QString shareUrl)> resolveAndOpen;
};

inline const Provider<DeepLinkPort> deepLinkPortProvider{"deepLinkPort", [](Ref&) { return DeepLinkPort{}; }};
inline const PortDeclaration deepLinkPortDeclared = declarePort(deepLinkPortProvider, PORT_MEMBER(DeepLinkPort, directChatWith), PORT_MEMBER(DeepLinkPort, openProfile), PORT_MEMBER(DeepLinkPort, resolveAndOpen));

