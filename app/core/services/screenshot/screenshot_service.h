#pragma once
// The application's end of the runner's screenshot channel: the overlay's configuration, the
// capture call and the listener for the overlay's results. A missing runner answers false,
// ignores the capture and never calls the listener.
//
//   bool hotkeyTaken = co_await ScreenshotService::configure(directives, 83, 5, labels);
//   ScreenshotService::setActionListener([](SnapActionEvent event) { ... });

#include "platform/async/task.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// One result of the overlay; missing texts are empty.
struct SnapActionEvent {
    QString action;
    QString path;        // the capture's PNG file, for the actions that carry one
    QString directiveId; // for "directive"
    QString error;       // set when the overlay itself failed (a copy the clipboard refused)
};

class ScreenshotService {
public:
    using ActionListener = std::function<void(SnapActionEvent event)>;

    // The labels with the directives and the hotkey added; the runner's answer (null is false),
    // false on any failure.
    static Task<bool> configure(QVariantList directives, int hotkeyKey, int hotkeyModifiers, QVariantMap labels);
    // Opens the overlay whose send button adds the capture to the open conversation.
    static Task<void> capture();
    // An empty listener removes the handler; every call is answered null.
    static void setActionListener(ActionListener listener);
};
