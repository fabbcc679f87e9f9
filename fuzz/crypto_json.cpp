// The encryption code's JSON from peers and the key directory (encrypted copies with their
// X3DH block, prekey bundles) and its stored ratchet state.
#include "app/core/crypto/envelope/wire_fragments.h"
#include "app/core/crypto/ratchet/ratchet_state.h"
#include "app/core/crypto/registry/prekey_bundle.h"
#include "app/core/crypto/session/ciphertext_fragment.h"
#include "app/core/models/ciphertext_fragment_wire.h"

#include <cstdint>
#include <exception>
#include <string_view>

// Gives the same bytes to two kinds of reader: the JSON readers, which run only when the text
// parses, and the ratchet state reader, which gets the raw bytes whether it parsed or not. Each
// reader has a try block of its own, so an exception that rejects the input in one does not keep
// the next from running.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Json> j = json::tryParse(text);
    if (j) {
        try {
            const CiphertextFragment f = CiphertextFragment::fromJson(*j);
            (void)(CiphertextFragment::fromJson(f.toJson()) == f);
        } catch (const std::exception&) {
        }
        try {
            (void)fromWireFragment(CiphertextFragmentWire::fromJson(*j));
        } catch (const std::exception&) {
        }
        try {
            if (const Json* x3dh = json::find(*j, "x3dh")) (void)X3DHBootstrap::fromJson(*x3dh);
        } catch (const std::exception&) {
        }
        try {
            (void)PrekeyBundle::parse(*j);
        } catch (const std::exception&) {
        }
    }
    try {
        // A state that was accepted is written and read again, so the writer too runs on values
        // taken from the input.
        const RatchetState state = RatchetState::deserialize(QByteArray(text.data(), static_cast<qsizetype>(size)));
        (void)RatchetState::deserialize(state.serialize());
    } catch (const std::exception&) {
    }
    return 0;
}
