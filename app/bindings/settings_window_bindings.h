#pragma once
// The settings window in the program: the pages each section shows and the opener that the
// shell, the shortcuts and the local agents tab reach it through.
//
//   out.push_back(settingsWindowBinding([root]() -> QWidget* { return root->data(); }));

#include "app/features/settings/presentation/settings_pages.h"
#include "platform/state/state.h"

#include <QWidget>

#include <functional>

// Every page the window shows; a section left out shows its empty state.
SettingsPages settingsWindowPages();

ProviderOverride settingsWindowBinding(std::function<QWidget*()> host);
