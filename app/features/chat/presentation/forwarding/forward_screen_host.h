#pragma once
// A screen's side of the forward flows: the target picker in a sheet, the "Send files"
// confirmation, snack notices, the blocking loader and the shared downloader, all tied to a
// widget that may close while a forward runs.
//
//   co_await forwardMessages(scope, forwardHostFor(this, scope), messages);

#include "app/features/chat/logic/forwarding/forward_message.h"

#include <QWidget>

class ProviderContainer;

// Opens the picker over the context's window with the forwardable chats and friends; none when
// there is nothing to pick from or it was dismissed. A failing entry shows its own notice.
Task<std::optional<QList<ForwardTarget>>> pickForwardTargets(QWidget* context, ProviderContainer& scope);

ForwardHost forwardHostFor(QWidget* context, ProviderContainer& scope);
