#pragma once
// The key of one ratchet session: the peer's user id and device id.

#include <QString>

struct SessionId {
    QString peerUserId;
    QString peerDeviceId;

    bool operator==(const SessionId&) const = default;
    QString text() const { return peerUserId + "/" + peerDeviceId; }
};
