#pragma once
// Ties the contacts pages to their doors: the "+" menu's add-friend page, and the add-contact
// page that every "add this user" opens (with an optional greeting) as a sheet over the window
// that host gives.

#include "platform/state/state.h"

#include <functional>
#include <vector>

class QWidget;

std::vector<ProviderOverride> contactsPageBindings(std::function<QWidget*()> host);
