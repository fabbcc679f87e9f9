#include "platform/ids/ids.h"

#include "platform/time/clock.h"

#include <QUuid>

#include <openssl/rand.h>

#include <stdexcept>

namespace {

constexpr int kTimeChars = 10;

} // namespace

QByteArray secureRandomBytes(int count)
{
    if (count < 0) throw std::invalid_argument("secureRandomBytes: negative count");
    QByteArray bytes(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1)
        throw std::runtime_error("secure random source failed");
    return bytes;
}

QString newUuidV4()
{
    QByteArray b = secureRandomBytes(16);
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    return QUuid::fromRfc4122(b).toString(QUuid::WithoutBraces);
}

QString crockfordId(int length, int64_t nowMs)
{
    if (length < 0) throw std::invalid_argument("crockfordId: negative length");
    QString id;
    id.reserve(length);
    // Most significant character first, so ids sort by time; a shorter id keeps the leading
    // (coarsest) characters of the time.
    const auto t = static_cast<uint64_t>(nowMs);
    for (int i = 0; i < kTimeChars && i < length; ++i) {
        const int shift = 5 * (kTimeChars - 1 - i);
        id += QLatin1Char(kCrockfordAlphabet[(t >> shift) & 31]);
    }
    // 256 is a multiple of 32, so the low five bits of a random byte are uniform.
    const QByteArray random = secureRandomBytes(length > kTimeChars ? length - kTimeChars : 0);
    for (char byte : random) id += QLatin1Char(kCrockfordAlphabet[static_cast<unsigned char>(byte) & 31]);
    return id;
}

QString crockfordId(int length)
{
    return crockfordId(length, Clock::current().nowMs());
}

QString newUlid()
{
    return crockfordId(26);
}
