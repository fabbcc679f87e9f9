#pragma once
// The ports of the QR flow on an image: the local copy of a remote picture, and the scan the
// chat room and the image viewer start, bound by the application to the desktop reaction.
// Unbound, nothing is fetched and a scan does nothing.
//
//   std::optional<QString> path = co_await localImagePathForQr(scope.read(qrImageFetcherProvider), url, local);
//   fireAndForget("chat.scanQr", scope.read(qrImageScannerProvider)(view, local, url));

#include "app/core/files/viewer_ports.h"
#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The picture at an absolute address as a cached local file; throws when it cannot be fetched.
using QrImageFetcher = std::function<Task<QString>(QString url)>;
extern const Provider<QrImageFetcher> qrImageFetcherProvider;

// The local path when given and not empty, else the remote address (resolved against the
// service origin) fetched through the cache; none on any failure. Never throws.
Task<std::optional<QString>> localImagePathForQr(QrImageFetcher fetch, QString remoteUrl, std::optional<QString> localPath);

