#include "app/core/crypto/envelope/wire_fragments.h"

#include "app/core/crypto/base64.h"

CiphertextFragmentWire toWireFragment(const CiphertextFragment& fragment)
{
    return CiphertextFragmentWire::fromJson(fragment.toJson());
}

CiphertextFragment fromWireFragment(const CiphertextFragmentWire& wire)
{
    CiphertextFragment f;
    f.deviceId = wire.deviceId;
    f.type = wire.type;
    if (wire.x3dh) f.x3dh = X3DHBootstrap::fromJson(wire.x3dh->toJson());
    f.header = RatchetHeader::fromJson(wire.ratchet.toJson());
    f.ciphertext = b64::decode(wire.ciphertext);
    return f;
}
