#pragma once
// What the root does with the runner's mini-app window events: "onWindows" goes to the windows
// mirror, "onAction" to one of the actions below. The application binds the actions that need
// chats, forwarding and downloads; an unbound one does nothing.
//
//   co_await handleZandelWindowEvent(scope, rootPage, call.method, call.arguments);

#include "platform/async/task.h"
#include "platform/state/state.h"

#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

struct ZandelDownloadEvent {
    QString path;
    QString filename;
    QString mimeType;
    QString url;
};

struct ZandelWindowActions {
    using UrlAction = std::function<Task<void>(QWidget* context, QString url)>;
    using ReasonAction = std::function<Task<void>(QWidget* context, QString reason)>;
    // userGesture: the runner saw the user's own click or key just before (missing means no).
    std::function<Task<void>(QWidget* context, QString url, bool userGesture)> openExternal;
    UrlAction forward;
    UrlAction discuss;
    std::function<Task<void>(QWidget* context, ZandelDownloadEvent download)> download;
    ReasonAction downloadFailed;
    ReasonAction engineUnavailable;
};

extern const Provider<ZandelWindowActions> zandelWindowActionsProvider;

// context: the root navigator's current page; actions that need one are skipped without it.
Task<void> handleZandelWindowEvent(ProviderContainer& scope, QWidget* context, QString method, QVariant arguments);
