#pragma once
// The standard message and method codec spoken on the native channels between Halvorn and the
// app library. Values are QVariant of these kinds only: null (invalid QVariant or nullptr),
// bool, int (32-bit), qlonglong (64-bit), double, QString (UTF-8 on the wire), QByteArray
// (unsigned 8-bit list), QVariantList, QVariantMap (text keys).
//
//   QByteArray call = StandardMethodCodec::encodeCall("setUnreadCount", QVariantMap{{"count", 3}});
//   MethodCall c = StandardMethodCodec::decodeCall(call);
//   QByteArray ok = StandardMethodCodec::encodeSuccess(QVariant());
//   QByteArray err = StandardMethodCodec::encodeError("BAD_ARGS", "expected map");

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <stdexcept>

// Bytes that are not a valid encoding.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace StandardMessageCodec {
QByteArray encode(const QVariant& value);
// Throws CodecError on malformed or trailing bytes.
QVariant decode(const QByteArray& bytes);
} // namespace StandardMessageCodec

struct MethodCall {
    QString method;
    QVariant arguments;
};

// The reply to a call: success with a value, an error, or not implemented (the empty reply).
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QVariant value;   // success
    QString code;     // error
    QString message;  // error
    QVariant details; // error
};

namespace StandardMethodCodec {
QByteArray encodeCall(const QString& method, const QVariant& arguments = QVariant());
MethodCall decodeCall(const QByteArray& bytes);
QByteArray encodeSuccess(const QVariant& value);
QByteArray encodeError(const QString& code, const QString& message, const QVariant& details = QVariant());
// The empty byte string decodes as not implemented.
MethodReply decodeReply(const QByteArray& bytes);
} // namespace StandardMethodCodec
