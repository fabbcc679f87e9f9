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

Task<void> submitConnectorProject(QWidget* context, ProviderContainer& scope);
