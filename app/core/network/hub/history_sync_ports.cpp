#include "app/core/network/hub/history_sync_ports.h"

HistorySyncRequest HistorySyncRequest::fromJson(const Json& j)
{
    return {json::read<QString>(j, "requester_device_id", QString()), json::readOpt<QString>(j, "since_message_id"),
            json::readOpt<int64_t>(j, "since_emitted_at")};
}

HistorySyncProgress HistorySyncProgress::fromJson(const Json& j)
{
    return {json::read<int64_t>(j, "pushed", 0), json::read<int64_t>(j, "total", 0),
            json::readOpt<QString>(j, "current_chat_id")};
}

HistorySyncDone HistorySyncDone::fromJson(const Json& j)
{
    const QString reason = json::read<QString>(j, "end_reason", QString());
    EndReason end = EndReason::complete;
    if (reason == QLatin1String("cancelled")) end = EndReason::cancelled;
    if (reason == QLatin1String("error")) end = EndReason::error;
    return {json::read<int64_t>(j, "total_pushed", 0), end, json::readOpt<QString>(j, "error_message")};
}
