#pragma once
// What the root does with the screenshot overlay: the configuration it is sent and the results
// it reports (copy, save, send, add to the open conversation, fire a screenshot action, open
// the settings), and the way into the screenshot settings until the settings window hosts it.
//
//   overrides.push_back(screenshotRootPortBinding());

#include "app/core/services/screenshot/screenshot_service.h"
#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <optional>

ProviderOverride screenshotRootPortBinding();

// Sends the overlay its configuration again whenever the actions its toolbar offers change
// without the settings page: the friends list loading, another account signing in.
ProviderSubscription keepSnapToolbarCurrent(ProviderContainer& scope);

// The conversation shown: in the wide layout the conversation tab's selection, below it the
// chat location. type is "direct" or "group"; targetId the peer, or the group.
struct SnapChatTarget {
    QString chatId;
    QString type;
    QString targetId;
    bool operator==(const SnapChatTarget&) const = default;
};
std::optional<SnapChatTarget> currentSnapChatTarget(ProviderContainer& scope, double windowWidth);

// "Screenshot-YYYYMMDD-HHMMSS.png" in local time.
QString snapCaptureFileName(const QDateTime& at);

// One result of the overlay; every notice and dialog goes on context.
Task<void> handleSnapAction(ProviderContainer& scope, QWidget* context, SnapActionEvent event);

// The screenshot settings page in a sheet over context's window.
Task<void> openSnapSettings(QWidget* context, ProviderContainer& scope);
