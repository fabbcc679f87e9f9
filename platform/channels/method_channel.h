#pragma once
// A named method channel over a BinaryMessenger with the standard method codec.
//
//   MethodChannel tray(&messenger, "com.example/tray");
//   co_await tray.invokeMethod("setUnreadCount", QVariantMap{{"count", 3}});   // may throw
//   tray.setMethodCallHandler([](MethodCall call) -> Task<MethodReply> {
//       if (call.method == "ping") co_return MethodResult::success(true);
//       co_return MethodResult::notImplemented();
//   });

#include "platform/async/task.h"
#include "platform/channels/binary_messenger.h"
#include "platform/channels/standard_codec.h"

#include <functional>
#include <stdexcept>

// The other side has no handler for the channel or the method.
class MissingPluginException : public std::runtime_error {
public:
    MissingPluginException(const QString& channel, const QString& method);
};

// The other side answered with an error reply.
class PlatformException : public std::runtime_error {
public:
    PlatformException(QString code, QString message, QVariant details = QVariant());
    const QString& code() const { return code_; }
    const QString& message() const { return message_; }
    const QVariant& details() const { return details_; }

private:
    QString code_;
    QString message_;
    QVariant details_;
};

namespace MethodResult {
MethodReply success(const QVariant& value = QVariant());
MethodReply error(const QString& code, const QString& message, const QVariant& details = QVariant());
MethodReply notImplemented();
} // namespace MethodResult

using MethodCallHandler = std::function<Task<MethodReply>(MethodCall call)>;

class MethodChannel {
public:
    // A null messenger behaves as a channel without a handler on the other side.
    MethodChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return name_; }

    // The success value; throws MissingPluginException or PlatformException.
    Task<QVariant> invokeMethod(QString method, QVariant arguments = QVariant()) const;

    // Undecodable calls answer not implemented; a handler that throws answers the error
    // "HANDLER_FAILED" with the exception text. An empty handler removes it.
    void setMethodCallHandler(MethodCallHandler handler) const;

private:
    BinaryMessenger* messenger_;
    QString name_;
};

// Argument readers with the receivers' defaults: a missing key or a value of another kind
// reads as "", false, 0 or an empty container; integers accept 32- and 64-bit encodings.
namespace ChannelArgs {
bool isMap(const QVariant& args);
QString text(const QVariant& args, const QString& key);
bool flag(const QVariant& args, const QString& key, bool fallback = false);
qint64 integer(const QVariant& args, const QString& key, qint64 fallback = 0);
QByteArray bytes(const QVariant& args, const QString& key);
QVariantList list(const QVariant& args, const QString& key);
QVariantMap map(const QVariant& args, const QString& key);
} // namespace ChannelArgs
