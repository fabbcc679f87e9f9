#pragma once
// The authenticated ratchet header: both sides build its bytes from the three values, never
// from text received.

#include <QByteArray>

#include <cstdint>

struct RatchetHeaderBytes {
    QByteArray ratchetKey; // 32 bytes
    int64_t pn = 0;        // length of the previous sending chain
    int64_t n = 0;         // index in the current chain

    bool operator==(const RatchetHeaderBytes&) const = default;

    // UTF-8 of {"dh":"<base64>","pn":pn,"n":n}, compact, in this member order.
    QByteArray asBytes() const;
};
