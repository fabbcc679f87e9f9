#pragma once
// What the mini-app windows' buttons and pages ask of the main window: discuss the app with the
// agent that owns it, forward its link after a warning, take over a finished download, report a
// failed one or a browser engine that did not start, and open a link outside.
//
//   overrides.push_back(zandelWindowActionsBinding());

#include "app/core/shell/zandel_window_events.h"
#include "platform/state/state.h"

#include <optional>

struct ZandelDiscussTarget {
    QString route;
};

// The chat with the app's owner and its draft; none without an owner or when the chat could
// not be resolved (which says so on the context).
Task<std::optional<ZandelDiscussTarget>> prepareZandelDiscussion(QWidget* context, ProviderContainer& scope, QString url);
Task<void> forwardZandel(QWidget* context, ProviderContainer& scope, QString url);
// Only a regular file inside the mini-app download folder is imported, then deleted.
Task<void> handleZandelNativeDownload(QWidget* context, ProviderContainer& scope, ZandelDownloadEvent download,
                                      QString downloadFolder = {});
void handleZandelDownloadFailed(QWidget* context, const QString& reason);
Task<void> handleZandelEngineUnavailable(QWidget* context, QString reason);
// A page's link through the link launcher (mail asks, the program's own links route here, other
// schemes are refused with a notice); a web or program link the user did not click asks first.
Task<void> openZandelLinkExternally(QWidget* context, QString url, bool userGesture);

ProviderOverride zandelWindowActionsBinding();
