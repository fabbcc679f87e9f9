#pragma once
// Key derivations of the double ratchet: the root chain (HKDF-SHA256) and the symmetric
// chains (HMAC-SHA256), and the per-message nonce.

#include <QByteArray>

struct RootChainStep {
    QByteArray rootKey;  // 32 bytes
    QByteArray chainKey; // 32 bytes
};

struct ChainStep {
    QByteArray nextChainKey;
    QByteArray messageKey;
};
using SendingChainStep = ChainStep;
using ReceivingChainStep = ChainStep;

namespace RootChain {
RootChainStep advance(const QByteArray& dhOutput, const QByteArray& rootKey);
}
namespace SendingChain {
SendingChainStep step(const QByteArray& chainKey);
}
namespace ReceivingChain {
ReceivingChainStep step(const QByteArray& chainKey);
}

namespace ratchetkeys {
// 12 bytes of HKDF over the message key.
QByteArray nonceFromMessageKey(const QByteArray& messageKey);
} // namespace ratchetkeys
