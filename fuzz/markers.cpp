// Question and answer marker lines inside message texts, as any sender can write them.
#include "app/core/models/agent_ask.h"

#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const std::optional<AskMarker> ask = parseAskMarker(text)) {
        (void)ask->deadlineMs(std::numeric_limits<int64_t>::max());
        (void)ask->deadlineMs(std::numeric_limits<int64_t>::min());
        (void)ask->deadlineMs(1'700'000'000'000);
    }
    (void)parseAskReplyMarker(text);
    (void)parseAskCard(text);
    (void)hasAskMarker(text);
    (void)stripAskMarkers(text);
    return 0;
}
