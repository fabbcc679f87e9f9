#pragma once
// The QR flow on an image as the desktop runs it: a local copy, the decoded text, the
// service's reading of it, then the reaction on the screen that asked. Failures end as a snack;
// a screen closed at any wait ends the flow silently.
//
//   co_await scanImageAndNavigateDesktop(view, scope, localPath, remoteUrl);
//   co_await navigateQrResultDesktop(view, scope, QrOpenAddContact{userId});

#include "app/features/contacts/data/qr_resolve_repository.h"
#include "platform/async/task.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ProviderContainer;

using QrResultAction = std::function<Task<void>(QPointer<QWidget> context, QrResolveResult result)>;

Task<void> scanImageAndDispatch(QPointer<QWidget> context, ProviderContainer& scope, std::optional<QString> localPath,
                                QrResultAction action, QString remoteUrl);
Task<void> scanImageAndNavigateDesktop(QPointer<QWidget> context, ProviderContainer& scope, std::optional<QString> localPath,
                                       QString remoteUrl);
// Completes when the reaction is over (a page it opens closed). Throws what a page throws.
Task<void> navigateQrResultDesktop(QPointer<QWidget> context, ProviderContainer& scope, QrResolveResult result);
