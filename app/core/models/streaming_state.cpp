/*
 * Names the streaming states for display and for the wire, and reads and copies the state itself.
 * Display and wire names are separate sets: the first carries the enum's name as a prefix, the
 * second is what fromJson compares against.
 */
#include "app/core/models/streaming_state.h"

#include "app/core/models/wire_json.h"

QString toString(StreamingStatus status)
{
    switch (status) {
    case StreamingStatus::static_: return QStringLiteral("StreamingStatus.static_");
    case StreamingStatus::streaming: return QStringLiteral("StreamingStatus.streaming");
    case StreamingStatus::done: return QStringLiteral("StreamingStatus.done");
    case StreamingStatus::failed: return QStringLiteral("StreamingStatus.failed");
    }
    return {};
}

QString wireName(StreamingStatus status)
{
    switch (status) {
    case StreamingStatus::static_: return QStringLiteral("static");
    case StreamingStatus::streaming: return QStringLiteral("streaming");
    case StreamingStatus::done: return QStringLiteral("done");
    case StreamingStatus::failed: return QStringLiteral("failed");
    }
    return {};
}

// The one shared instance is built on the first call and lives until the program ends, so the
// reference may be kept.
const StreamingState& StreamingState::defaults()
{
    static const StreamingState state;
    return state;
}

StreamingState StreamingState::fromJson(const Json& j)
{
    const QString status = wire::text(j, "status", QStringLiteral("static"));
    StreamingState s;
    // An unknown status matches no branch and leaves the static_ default, just as an absent one
    // does.
    if (status == u"streaming") s.status = StreamingStatus::streaming;
    else if (status == u"done") s.status = StreamingStatus::done;
    else if (status == u"failed") s.status = StreamingStatus::failed;
    s.sequence = wire::optTruncated(j, "sequence").value_or(0);
    s.mutationPolicy = wire::text(j, "mutation_policy", QStringLiteral("sealed"));
    return s;
}

StreamingState StreamingState::copyWith(const StreamingStateChanges& changes) const
{
    // Filled by position in field order. Changing only the sequence from 4 to 5 keeps both status
    // and policy.
    return {changes.status.value_or(status), changes.sequence.value_or(sequence), mutationPolicy};
}
