#pragma once
// Small adapters between QByteArray and OpenSSL's C interface; internal to the primitives.

#include <QByteArray>

#include <openssl/err.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace cryptoimpl {

inline const unsigned char* u8(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}
inline unsigned char* u8(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// The library's description of its latest error, or `fallback`; clears the error queue.
inline std::string lastError(const char* fallback)
{
    unsigned long code = ERR_get_error();
    std::string text = fallback;
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

[[noreturn]] inline void fail(const char* what) { throw std::runtime_error(lastError(what)); }

template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const { Free(p); }
};

} // namespace cryptoimpl
