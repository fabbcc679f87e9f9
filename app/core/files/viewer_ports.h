#pragma once
// What the image viewer needs from the features around it: forwarding a local file to chats the
// user picks (the chat feature's picker) and scanning a picture for a QR code (the contacts
// feature's reaction). The application binds both; unbound, neither does anything.
//
//   scope.read(viewerFileForwardProvider)(root, path);
//   fireAndForget("viewer.scanQr", scope.read(qrImageScannerProvider)(root, local, url));

#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/async/task.h"
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// Lets the user pick targets on `root` for a local file and sends it there.
using ViewerFileForward = std::function<void(QWidget* root, QString path)>;
extern const Provider<ViewerFileForward> viewerFileForwardProvider;

// Scans the picture and reacts on the context's screen; completes when the reaction is over.
using QrImageScanner = std::function<Task<void>(QPointer<QWidget> context, std::optional<QString> localPath, QString remoteUrl)>;
extern const Provider<QrImageScanner> qrImageScannerProvider;
