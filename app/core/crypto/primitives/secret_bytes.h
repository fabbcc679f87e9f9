#pragma once
// Helpers for secret byte strings: random bytes from OpenSSL and wiping from memory.

#include <QByteArray>

namespace secret {

// `count` bytes from OpenSSL's CSPRNG; throws std::runtime_error when it cannot deliver.
QByteArray randomBytes(int count);

// Overwrites the bytes in place (when this array owns them alone) and empties it.
void wipe(QByteArray& bytes);

// Constant-time comparison of two byte strings of the same length; different lengths differ.
bool equal(const QByteArray& a, const QByteArray& b);

// Wipes a secret when it goes out of scope.
class Wiper {
public:
    explicit Wiper(QByteArray& bytes) : bytes_(bytes) {}
    ~Wiper() { wipe(bytes_); }
    Wiper(const Wiper&) = delete;
    Wiper& operator=(const Wiper&) = delete;

private:
    QByteArray& bytes_;
};

} // namespace secret
