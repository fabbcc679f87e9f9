#pragma once
// Byte strings inside the encryption code's JSON: standard base64 with padding; an empty byte
// string is the empty text.

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <string>

namespace b64 {

class Base64Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline QString encode(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }
inline std::string encodeStd(const QByteArray& bytes) { return bytes.toBase64().toStdString(); }

// Strict decoding: any character outside the alphabet or bad padding fails with Base64Error.
inline QByteArray decode(const QByteArray& text)
{
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) throw Base64Error("invalid base64 text");
    return *result;
}
inline QByteArray decode(const QString& text) { return decode(text.toLatin1()); }
inline QByteArray decode(const std::string& text) { return decode(QByteArray::fromStdString(text)); }

} // namespace b64
