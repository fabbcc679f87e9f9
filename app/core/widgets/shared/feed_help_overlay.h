#pragma once
// The help panel over feed pages: at the top right of the window, 340 wide, its content
// scrolling inside; a tap beside it closes it.
//
//   co_await showFeedHelpOverlay(this, helpContent);

#include "platform/async/task.h"

#include <QWidget>

class ModalRoute;

// Opens the panel with the content (taken over); the route is returned for callers that await it.
ModalRoute* openFeedHelpOverlay(QWidget* context, QWidget* helpContent);
// Completes when the panel closes.
Task<void> showFeedHelpOverlay(QWidget* context, QWidget* helpContent);
