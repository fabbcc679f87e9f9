#pragma once
// The key of one ratchet session: the peer's user id and device id.

#include <QHashFunctions>
#include <QString>

struct SessionId {
    QString peerUserId;
    QString peerDeviceId;

    bool operator==(const SessionId&) const = default;
    QString text() const { return peerUserId + "/" + peerDeviceId; }
    friend size_t qHash(const SessionId& id, size_t seed = 0) noexcept
    {
        return qHashMulti(seed, id.peerUserId, id.peerDeviceId);
    }
};
