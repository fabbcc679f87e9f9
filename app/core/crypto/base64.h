#pragma once
// Byte strings inside the encryption code's JSON: standard base64 with padding; an empty byte
// string is the empty text.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace b64 {

class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline QString encode(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }
inline std::string encodeStd(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

namespace detail {

// Canonical text (a multiple of four long, "=" only as its last one or two characters) in one
// pass over a table; none for anything else, which Qt's decoder then judges. Qt's loop over
// each character cost more than the rest of taking a received fragment apart.
inline std::optional<QByteArray> decodeCanonical(const char* text, qsizetype n)
{
    static const auto kValues = [] {
        std::array<signed char, 256> v;
        v.fill(-1);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        return v;
    }();
    if (n % 4 != 0) return std::nullopt;
    if (n == 0) return QByteArray();
    const qsizetype pad = text[n - 1] != '=' ? 0 : text[n - 2] != '=' ? 1 : 2;
    QByteArray out(n / 4 * 3 - pad, Qt::Uninitialized);
    char* o = out.data();
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const qsizetype full = pad == 0 ? n : n - 4;
    for (qsizetype i = 0; i < full; i += 4) {
        const int a = kValues[in[i]], b = kValues[in[i + 1]], c = kValues[in[i + 2]], d = kValues[in[i + 3]];
        if ((a | b | c | d) < 0) return std::nullopt;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        *o++ = char(v >> 16);
        *o++ = char(v >> 8);
        *o++ = char(v);
    }
    if (pad > 0) {
        const int a = kValues[in[full]], b = kValues[in[full + 1]], c = pad == 1 ? kValues[in[full + 2]] : 0;
        if ((a | b | c) < 0) return std::nullopt;
        const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
        *o++ = char(v >> 16);
        if (pad == 1) *o++ = char(v >> 8);
    }
    return out;
}

} // namespace detail

// Strict decoding: any character outside the alphabet or bad padding fails with Base64Error.
inline QByteArray decode(const QByteArray& text)
{
    if (std::optional<QByteArray> canonical = detail::decodeCanonical(text.constData(), text.size())) return *canonical;
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) throw Base64Error("invalid base64 text");
    return *result;
}
inline QByteArray decode(const QString& text) { return decode(text.toLatin1()); }
inline QByteArray decode(const std::string& text) { return decode(QByteArray::fromStdString(text)); }

} // namespace b64
