#pragma once
// Tells the image viewer which messages were removed, so it drops their images and closes
// when the one on screen went. One for the process.
//
//   auto sub = viewerRecallBus().onMessageRemoved().listen([](const QString& id) { ... });

#include "app/core/network/ws/broadcast.h"

#include <QString>

class ViewerRecallBus {
public:
    // Nothing for an empty id.
    void messageRemoved(const QString& messageId);
    Broadcast<QString>& onMessageRemoved() { return removed_; }

private:
    Broadcast<QString> removed_;
};

ViewerRecallBus& viewerRecallBus();
