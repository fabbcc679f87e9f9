#pragma once
// Whether a link leaves the application at once, after the user confirms, or not at all.
// Schemes that reach local files or run code ("file", "smb", "data", "javascript") are never
// handed to the system from a link someone else wrote.

#include <QUrl>

enum class ExternalLaunchGate { launch, confirm, block };

ExternalLaunchGate externalLaunchGateFor(const QUrl& url);
