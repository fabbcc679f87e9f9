/*
 * Passes the ids of removed messages to listeners through one process-wide broadcast.
 */
#include "app/features/desktop/recall/viewer_recall_bus.h"

void ViewerRecallBus::messageRemoved(const QString& messageId)
{
    if (!messageId.isEmpty()) removed_.add(messageId);
}

ViewerRecallBus& viewerRecallBus()
{
    static ViewerRecallBus bus;
    return bus;
}
