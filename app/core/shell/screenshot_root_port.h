#pragma once
// What the root widget needs of the screenshot features above it: sending the capture overlay
// its configuration in a language, and carrying out one result the overlay reports. Unbound,
// the overlay keeps its own texts and every result is dropped.

#include "app/core/services/screenshot/screenshot_service.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/ports.h"
#include "platform/state/state.h"
#endif

#include <QString>
#include <QWidget>

#include <functional>

class AppLocalizations;

struct ScreenshotRootPort {
    // False when the runner could not take the hotkey or is missing.
    std::function<Task<bool>(const AppLocalizations& l10n)> pushConfigure;
    // context: the root navigator's current page, or none while there is no page.
    std::function<Task<void>(QWidget* context, SnapActionEvent event)> handleAction;
};

inline const Provider<ScreenshotRootPort> screenshotRootPortProvider{"screenshotRootPort",
                                                                     [](Ref&) { return ScreenshotRootPort{}; }};
inline const PortDeclaration screenshotRootPortDeclared = declarePort(
    screenshotRootPortProvider, PORT_MEMBER(ScreenshotRootPort, pushConfigure), PORT_MEMBER(ScreenshotRootPort, handleAction));
