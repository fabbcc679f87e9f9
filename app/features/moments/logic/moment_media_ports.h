#pragma once
// What a moment's images and files need from other parts of the application: the viewer over
// the moment's collection (a file opens with the desktop's handler), saving into the downloads
// folder, and forwarding a saved file. Bound by the application; an unbound member does nothing
// (a download or forward then fails with a message).

#include "app/core/files/viewer_collection.h"
#include "platform/async/task.h"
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
    // The saved file's path; throws when the address cannot be fetched.
    std::function<Task<QString>(QString url, QString fileName)> download;
    // Asks for the targets and sends the file.
    std::function<void(QPointer<QWidget> context, QString path)> forward;
};

extern const Provider<MomentMediaPorts> momentMediaPortsProvider;
