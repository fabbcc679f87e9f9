#pragma once
// Hands a connector project in to the service's connector-review account: when that account
// is a friend, its conversation opens with the greeting as a draft; otherwise its add-contact
// page opens.
//
//   fireAndForget("agents.submit", submitConnectorProject(this, scope));

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>

class QWidget;

// The review account's user id (a deployment value).
extern const Provider<QString> connectorReviewUserIdProvider;

// "/chat/<id>?name=…&agent=false&group=false&peerId=…&draft=…": the title, peer and greeting
// percent-encoded, the conversation id as it is.
QString connectorSubmitChatLocation(const QString& title, const QString& greeting, const QString& peerUserId,
                                    const QString& conversationId);

Task<void> submitConnectorProject(QWidget* context, ProviderContainer& scope);
