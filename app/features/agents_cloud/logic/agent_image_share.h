#pragma once
// A shared agent image as the service resolves a share link or QR code: read from the answer
// of POST "/qr/resolve", and opened by the application's preview page through the port below.
// Unbound, the port opens nothing.
//
//   if (auto share = agentImageShareOf(envelope))
//       if (const AgentImageOpener open = scope.read(agentImageOpenerProvider)) co_await open(*share);

#include "platform/async/task.h"
#include "platform/json/json.h"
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

// The share of an answer whose data is the action "open_agent_image_create" with a non-empty
// text "code"; none for any other answer, or when a field it reads is not a text.
std::optional<AgentImagePayload> agentImageShareOf(const Json& envelope);

// Shows the preview page of the share; completes when it is closed.
using AgentImageOpener = std::function<Task<void>(AgentImagePayload share)>;
extern const Provider<AgentImageOpener> agentImageOpenerProvider;
