#pragma once
// Opens one content item the way the desktop does (an image in the viewer, anything else with
// the desktop's handler), for pages outside the conversation that own the viewer. Bound by the
// application; unbound it does nothing.
//
//   scope.read(fileViewerPortProvider).open(this, {.type = ViewerContentType::image, .remoteUrl = url});

#include "app/core/files/viewer_collection.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>

#include <functional>

class QWidget;

struct FileViewerPort {
    std::function<void(QPointer<QWidget> context, ViewerContent content)> open;
};

extern const Provider<FileViewerPort> fileViewerPortProvider;
