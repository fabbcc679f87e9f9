#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// The "message.delivered" frame for a received message, the bytes toText() gives for that
// envelope (sent back to toId; payload message_id, then delivered_at = emittedAt), written
// without building one: a batch sends one per item.
std::string deliveryReceiptText(const QString& traceId, int64_t emittedAt, const std::optional<QString>& chatId,
                                const QString& toId, const QString& toType, const QString& messageId);
