#pragma once
// Messages recalled while the image viewer may show their pictures. The application ties it to
// the recall purger's announcements; unbound, nothing is ever recalled.
//
//   auto watch = scope.read(recalledMessagesPortProvider)->listen([](const QString& id) { ... });

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#endif

#include <QString>

#include <functional>
#include <memory>

class RecalledMessagesPort {
public:
    virtual ~RecalledMessagesPort() = default;
    // Calls listener with each recalled message's id until the returned handle is dropped.
    virtual std::shared_ptr<void> listen(std::function<void(const QString& messageId)> listener) = 0;
};

extern const Provider<std::shared_ptr<RecalledMessagesPort>> recalledMessagesPortProvider;
