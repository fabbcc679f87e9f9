/*
 * Derives the ratchet's keys: a root step mixes an X25519 output into the root key and starts a
 * chain, and each chain step yields one message key and the next chain key. Sending and receiving
 * share one step, so equal chain keys give both ends equal message keys.
 */
#include "app/core/crypto/ratchet/chains.h"

#include "app/core/crypto/primitives/hkdf.h"
#include "app/core/crypto/primitives/hmac.h"
#include "app/core/crypto/primitives/secret_bytes.h"

namespace {
ChainStep chainStep(const QByteArray& chainKey)
{
    // The differing input byte separates the two outputs of one chain key.
    return {hmac::computeSha256(QByteArray(1, '\x02'), chainKey), hmac::computeSha256(QByteArray(1, '\x01'), chainKey)};
}
} // namespace

namespace RootChain {
RootChainStep advance(const QByteArray& dhOutput, const QByteArray& rootKey)
{
    QByteArray out = hkdf::deriveKey(dhOutput, QByteArray("halv.e2ee.dr.root.v1"), 64, rootKey);
    // The first 32 of the 64 bytes become the root key, the last 32 the chain key.
    RootChainStep step{out.left(32), out.mid(32)};
    secret::wipe(out);
    return step;
}
} // namespace RootChain

namespace SendingChain {
SendingChainStep step(const QByteArray& chainKey) { return chainStep(chainKey); }
} // namespace SendingChain

namespace ReceivingChain {
ReceivingChainStep step(const QByteArray& chainKey) { return chainStep(chainKey); }
} // namespace ReceivingChain

namespace ratchetkeys {
QByteArray nonceFromMessageKey(const QByteArray& messageKey)
{
    // The nonce follows from the message key alone, so it need not be sent, and a message key must
    // encrypt only one message.
    return hkdf::deriveKey(messageKey, QByteArray("halv.e2ee.dr.nonce.v1"), 12, QByteArray(12, '\0'));
}
} // namespace ratchetkeys
