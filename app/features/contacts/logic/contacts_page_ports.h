#pragma once
// The contacts pages other features open, bound by the application's root: the add-friend page
// of the conversation list's "+" menu. Unbound, the menu's entry stays disabled.
//
//   if (const AddFriendPageBuilder build = scope.read(addFriendPageProvider)) pushAsModal(this, build(), {...});

#include "platform/state/state.h"

#include <functional>

class QWidget;

using AddFriendPageBuilder = std::function<QWidget*()>;
extern const Provider<AddFriendPageBuilder> addFriendPageProvider;
