/*
 * Names each delivery state and compares states by an explicit rank, kept apart from the enum's
 * own values so that the states outside the delivery sequence can be left unranked.
 */
#include "app/core/models/local_status.h"

QString toString(LocalStatus status)
{
    switch (status) {
    case LocalStatus::sending: return QStringLiteral("LocalStatus.sending");
    case LocalStatus::sent: return QStringLiteral("LocalStatus.sent");
    case LocalStatus::delivered: return QStringLiteral("LocalStatus.delivered");
    case LocalStatus::read: return QStringLiteral("LocalStatus.read");
    case LocalStatus::failed: return QStringLiteral("LocalStatus.failed");
    case LocalStatus::streaming: return QStringLiteral("LocalStatus.streaming");
    }
    return {};
}

namespace LocalStatusOrder {

static int rank(LocalStatus s)
{
    switch (s) {
    case LocalStatus::sending: return 0;
    case LocalStatus::sent: return 1;
    case LocalStatus::delivered: return 2;
    case LocalStatus::read: return 3;
    case LocalStatus::failed:
    case LocalStatus::streaming: return -1;
    }
    return -1;
}

// Both ranks must be non-negative before they are compared; without that check failed would count
// as at least streaming, since both are -1.
bool isAtLeast(LocalStatus self, LocalStatus other)
{
    const int a = rank(self), b = rank(other);
    return a >= 0 && b >= 0 && a >= b;
}

} // namespace LocalStatusOrder
