#pragma once
// The encryption badge of a direct conversation, from the own switch and, for a person, whether
// the peer has published at least one device bundle (agents are never asked).

#include <optional>

enum class ChatEncryptionStatus { encrypted, selfOnPeerOff, peerOnSelfOff, unavailable, hidden };

// peerHasBundle is only read for a person; absent counts as no bundle.
constexpr ChatEncryptionStatus chatEncryptionStatusFor(bool peerIsAgent, bool ownSwitchOn,
                                                       std::optional<bool> peerHasBundle)
{
    if (peerIsAgent) return ownSwitchOn ? ChatEncryptionStatus::unavailable : ChatEncryptionStatus::hidden;
    const bool bundle = peerHasBundle.value_or(false);
    if (ownSwitchOn) return bundle ? ChatEncryptionStatus::encrypted : ChatEncryptionStatus::selfOnPeerOff;
    return bundle ? ChatEncryptionStatus::peerOnSelfOff : ChatEncryptionStatus::hidden;
}
