#pragma once
// Names the ratchet step that opened an encrypted frame for this device: the sending device's
// session, the chain (its ratchet key, base64) and the message's number in it. The decrypt
// stage may leave that step unsaved; it is then saved in the transaction that stores the
// message it opened, so that neither lands on disk without the other.

#include "app/core/models/envelope.h"
#include "platform/async/task.h"
#include "platform/sqlite/sql_write_plan.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct RatchetStepRef {
    QString peerUserId;
    QString peerDeviceId;
    QString chainKeyId;
    int64_t messageIndex = 0;

    bool operator==(const RatchetStepRef&) const = default;
};

// The statements that save the given steps (those still unsaved) and what follows the commit.
using RatchetStepSaver = std::function<Task<SqlWritePlan>(std::vector<RatchetStepRef> steps)>;

// The step of the frame's fragment for ownDeviceId; none for a frame that was not encrypted to it.
inline std::optional<RatchetStepRef> ratchetStepOf(const Envelope& frame, const QString& ownDeviceId)
{
    if (!frame.ciphertextFragments || ownDeviceId.isEmpty() || !frame.originDeviceId || !frame.sender ||
        !frame.sender->id)
        return std::nullopt;
    for (const CiphertextFragmentWire& f : *frame.ciphertextFragments) {
        if (f.deviceId != ownDeviceId) continue;
        // The same text the session code writes for the chain, whatever padding the wire used.
        const QString chain = QString::fromLatin1(QByteArray::fromBase64(f.ratchet.dh.toLatin1()).toBase64());
        return RatchetStepRef{*frame.sender->id, *frame.originDeviceId, chain, f.ratchet.n};
    }
    return std::nullopt;
}
