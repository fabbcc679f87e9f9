#pragma once
// Where an agent's streamed reply stands. It arrives from the service inside message payloads
// and stream frames and is never stored.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

enum class StreamingStatus { static_, streaming, done, failed };

// "StreamingStatus.static_"
QString toString(StreamingStatus status);
// Wire text: "static", "streaming", "done", "failed".
QString wireName(StreamingStatus status);

struct StreamingStateChanges {
    std::optional<int64_t> sequence;
    std::optional<StreamingStatus> status;
};

struct StreamingState {
    StreamingStatus status = StreamingStatus::static_;
    int64_t sequence = 0; // last applied delta
    QString mutationPolicy = QStringLiteral("sealed");

    // {static_, 0, "sealed"}: the state of every ordinary message.
    static const StreamingState& defaults();

    static StreamingState fromJson(const Json& j);
    // An omitted field keeps its value; the mutation policy is always kept.
    StreamingState copyWith(const StreamingStateChanges& changes) const;

    bool operator==(const StreamingState&) const = default;
};
