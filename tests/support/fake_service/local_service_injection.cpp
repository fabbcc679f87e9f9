// Events the service pushes on its own (a signal, a recall, an invalidation) sent now to
// every device of the given users, as the realtime link carries them; each signal with an
// event id of its own.
#include "tests/support/fake_service/local_service.h"

#include "tests/support/fake_service/ws_frames.h"

namespace testsupport {

void LocalChatService::inject(const QStringList& userIds, const std::string& event, Json payload, const Json& fields)
{
    Json frame = frames::envelope(event, std::move(payload));
    if (fields.is_object() && !fields.empty()) frame = frames::withFields(std::move(frame), fields);
    fanOut(frame, userIds, Caller{}, false);
}

void LocalChatService::pushSignal(const QStringList& userIds, const char* type, const QString& entityId)
{
    if (userIds.isEmpty()) return;
    inject(userIds, "notify.signal",
           Json{{"type", type}, {"entity_id", entityId.toStdString()}, {"event_id", nextId("ev").toStdString()}});
}

} // namespace testsupport
