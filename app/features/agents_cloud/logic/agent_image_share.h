#pragma once
// A shared agent image as the service resolves a share link or QR code (the contacts QR
// resolver reads it), opened by the application's preview page through the port below.
// Unbound, the port opens nothing.
//
//   if (const AgentImageOpener open = scope.read(agentImageOpenerProvider)) co_await open(share);

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <functional>
#include <optional>

// What the preview shows; missing texts are empty.
struct AgentImagePayload {
    QString code;
    QString avatar;
    QString imageName;
    QString description;
    QString summary;

    bool operator==(const AgentImagePayload&) const = default;
};

// Shows the preview page of the share; completes when it is closed.
using AgentImageOpener = std::function<Task<void>(AgentImagePayload share)>;
extern const Provider<AgentImageOpener> agentImageOpenerProvider;
