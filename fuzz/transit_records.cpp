// The records of a "history.transit" payload another device sends: request, progress, done,
// cancel and message, each read by its reader and written back.
#include "app/core/network/hub/history_sync_ports.h"

#include <QByteArray>

#include <cstdint>
#include <exception>

namespace {

template <typename Read> void readAndWrite(const Json& j, Read read)
{
    try {
        (void)read(j).toJson().dump();
    } catch (const std::exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<Json> parsed = json::tryParse(bytes.toStdString());
    if (parsed) {
        readAndWrite(*parsed, HistorySyncRequest::fromJson);
        readAndWrite(*parsed, HistorySyncProgress::fromJson);
        readAndWrite(*parsed, HistorySyncDone::fromJson);
        readAndWrite(*parsed, [](const Json&) { return HistorySyncCancel{}; });
        try {
            const HistorySyncMessage m = HistorySyncMessage::fromJson(*parsed);
            (void)m.chatId();
            (void)m.messageId();
            (void)m.toJson().dump();
        } catch (const std::exception&) {
        }
    }
    return 0;
}
