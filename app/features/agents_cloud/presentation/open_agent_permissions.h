#pragma once
// The way into an agent's permissions from its chat: a menu entry for the owner's own agents,
// opening the permission panel as a modal sub-page.

#include "app/core/widgets/desktop/desktop_context_menu.h"

#include <QString>

#include <optional>

class ProviderContainer;
class QWidget;

// The owner's agent whose chat account is the user, or none.
std::optional<QString> ownedAgentIdOfUser(ProviderContainer& scope, const QString& userId);
// None when the user is not one of the owner's agents.
std::optional<ContextMenuItem> agentPermissionsMenuItem(ProviderContainer& scope, QWidget* context, const QString& agentUserId);
void openAgentPermissions(ProviderContainer& scope, QWidget* context, const QString& agentId);
