/*
 * Converts encrypted copies to wire records, with byte strings as base64 text, and back.
 * DecryptPipeline runs the way back inside its try block, so a member that fails to convert ends
 * as a placeholder body.
 */
#include "app/core/crypto/envelope/wire_fragments.h"

#include "app/core/crypto/base64.h"

// Field by field: the header and the ciphertext are converted for every message, and a trip
// through their JSON forms only added work.
CiphertextFragmentWire toWireFragment(const CiphertextFragment& fragment)
{
    CiphertextFragmentWire wire;
    wire.deviceId = fragment.deviceId;
    wire.type = fragment.type;
    if (fragment.x3dh) {
        X3DHBlock x3dh;
        x3dh.senderIdentityKey = b64::encode(fragment.x3dh->senderIdentityKey);
        x3dh.senderEphemeralKey = b64::encode(fragment.x3dh->senderEphemeralKey);
        x3dh.usedSpkId = fragment.x3dh->usedSpkId;
        // usedOpkId is optional: when the bootstrap has none, the wire member is left unassigned.
        if (fragment.x3dh->usedOpkId) x3dh.usedOpkId = *fragment.x3dh->usedOpkId;
        wire.x3dh = std::move(x3dh);
    }
    wire.ratchet = {b64::encode(fragment.header.ratchetKey), fragment.header.pn, fragment.header.n};
    wire.ciphertext = b64::encode(fragment.ciphertext);
    return wire;
}

CiphertextFragment fromWireFragment(const CiphertextFragmentWire& wire)
{
    CiphertextFragment f;
    f.deviceId = wire.deviceId;
    f.type = wire.type;
    if (wire.x3dh) f.x3dh = X3DHBootstrap::fromJson(wire.x3dh->toJson());
    // pn and n travel as plain numbers. A 44-character dh ending in one "=" decodes to 44 / 4 * 3
    // - 1 = 32 bytes.
    f.header = {b64::decode(wire.ratchet.dh), wire.ratchet.pn, wire.ratchet.n};
    f.ciphertext = b64::decode(wire.ciphertext);
    return f;
}
