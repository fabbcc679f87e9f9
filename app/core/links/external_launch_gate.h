#pragma once
// Whether a link leaves the application at once (http, https), after the user confirms (mailto,
// tel), or not at all: every other scheme (files, shares, remote shells, custom handlers) would
// hand an address someone else wrote to a program on this computer.

#include <QUrl>

enum class ExternalLaunchGate { launch, confirm, block };

ExternalLaunchGate externalLaunchGateFor(const QUrl& url);
