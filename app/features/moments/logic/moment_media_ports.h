#pragma once
// What a moment's images and files need from other parts of the application: the viewer over
// the moment's collection (a file opens with the desktop's handler). Bound by the application;
// unbound it does nothing.

#include "app/core/files/viewer_collection.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

struct MomentMediaPorts {
    std::function<void(QPointer<QWidget> context, std::vector<ViewerContent> collection, int index)> open;
};

extern const Provider<MomentMediaPorts> momentMediaPortsProvider;
