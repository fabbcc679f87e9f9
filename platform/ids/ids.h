#pragma once
// Identifiers minted on the client.
//
//   QString clientMsgId = newUuidV4();        // "3f0c…-4…"
//   QString msgId = "msg-" + newUlid();       // 26 characters, Crockford base-32
//   QString askId = crockfordId(16);          // 10 time characters, then randomness

#include <QByteArray>
#include <QString>

#include <cstdint>

inline constexpr char kCrockfordAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Random UUID version 4, lower-case with dashes.
QString newUuidV4();

// 26-character ULID: 10 characters of the millisecond time (Clock::current()), 16 random.
QString newUlid();

// A Crockford base-32 id of `length` characters: the first min(10, length) encode the time in
// milliseconds (most significant first, so ids sort by time; a shorter id keeps the leading
// characters of the 10), the rest come from the secure random source.
QString crockfordId(int length, int64_t nowMs);
QString crockfordId(int length);

// Bytes from the operating system's secure random source (OpenSSL); throws std::runtime_error
// when the source fails.
QByteArray secureRandomBytes(int count);
