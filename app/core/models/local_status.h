#pragma once
// Local delivery state of a message. The declaration order is the ranking order that
// receipts and the recall offer rely on.

#include <QString>

enum class LocalStatus { sending, sent, delivered, read, failed, streaming };

// "LocalStatus.sent"
QString toString(LocalStatus status);

namespace LocalStatusOrder {
// sending < sent < delivered < read; failed and streaming have no rank, so they are never at
// least anything and nothing is at least them.
bool isAtLeast(LocalStatus self, LocalStatus other);
} // namespace LocalStatusOrder
