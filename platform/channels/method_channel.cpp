/*
 * Carries method calls over a BinaryMessenger in both directions. Outgoing, invokeMethod encodes
 * the call, sends it, suspends until the reply bytes arrive and turns them into a value or an
 * exception. Incoming, setMethodCallHandler registers a callback that starts answer, which decodes
 * the message, awaits the handler and passes the encoded result to reply. The ChannelArgs readers
 * take single values out of decoded arguments by exact type, without QVariant's conversions.
 */
#include "platform/channels/method_channel.h"

#include "platform/async/completer.h"
#include "platform/log/logger.h"

namespace {
constexpr Logger methodChannelLog{"channels"};
}

MissingPluginException::MissingPluginException(const QString& channel, const QString& method)
    : std::runtime_error(("No implementation found for method " + method + " on channel " + channel).toStdString())
{
}

PlatformException::PlatformException(QString code, QString message, QVariant details)
    : std::runtime_error(("PlatformException(" + code + ", " + message + ")").toStdString())
    , code_(std::move(code))
    , message_(std::move(message))
    , details_(std::move(details))
{
}

namespace MethodResult {

MethodReply success(const QVariant& value)
{
    MethodReply r;
    r.kind = MethodReply::Kind::success;
    r.value = value;
    return r;
}

MethodReply error(const QString& code, const QString& message, const QVariant& details)
{
    MethodReply r;
    r.kind = MethodReply::Kind::error;
    r.code = code;
    r.message = message;
    r.details = details;
    return r;
}

MethodReply notImplemented()
{
    return MethodReply{};
}

} // namespace MethodResult

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name) : messenger_(messenger), name_(std::move(name)) {}

Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    if (!messenger_) throw MissingPluginException(name_, method);
    QByteArray call = StandardMethodCodec::encodeCall(method, arguments);
    Completer<QByteArray> answered;
    messenger_->send(name_, call, [answered](const QByteArray& bytes) mutable { answered.complete(bytes); });
    // Copied before the suspension: after it no member is read, so the MethodChannel may be gone
    // by the time the reply comes.
    const QString channel = name_;
    QByteArray bytes = co_await answered.future();
    // A reply that is not a valid encoding raises CodecError here, which reaches the caller as it
    // is.
    MethodReply reply = StandardMethodCodec::decodeReply(bytes);
    switch (reply.kind) {
    case MethodReply::Kind::success:
        co_return reply.value;
    case MethodReply::Kind::error:
        throw PlatformException(reply.code, reply.message, reply.details);
    case MethodReply::Kind::notImplemented:
        break;
    }
    throw MissingPluginException(channel, method);
}

namespace {

QByteArray encodeReply(const MethodReply& reply)
{
    switch (reply.kind) {
    case MethodReply::Kind::success:
        return StandardMethodCodec::encodeSuccess(reply.value);
    case MethodReply::Kind::error:
        return StandardMethodCodec::encodeError(reply.code, reply.message, reply.details);
    case MethodReply::Kind::notImplemented:
        break;
    }
    // Empty bytes are the wire form of not implemented; decodeReply on the calling side maps them
    // back to that kind.
    return QByteArray();
}

// Takes its arguments by value so that they live in the coroutine frame: the handler's captures
// stay alive across its suspensions even when setMethodCallHandler replaces it during a call.
Task<void> answer(MethodCallHandler handler, QString channel, QByteArray message, BinaryReply reply)
{
    MethodCall call;
    try {
        call = StandardMethodCodec::decodeCall(message);
    } catch (const std::exception& e) {
        methodChannelLog.w(("undecodable call on " + channel).toStdString(), e);
        reply(QByteArray());
        co_return;
    }
    try {
        MethodReply result = co_await handler(std::move(call));
        // encodeReply runs before reply is called, so a result of a kind the codec cannot write
        // throws CodecError here and is answered as HANDLER_FAILED.
        reply(encodeReply(result));
    } catch (const std::exception& e) {
        methodChannelLog.w(("handler failed on " + channel).toStdString(), e);
        reply(StandardMethodCodec::encodeError("HANDLER_FAILED", QString::fromUtf8(e.what())));
    } catch (...) {
        reply(StandardMethodCodec::encodeError("HANDLER_FAILED", "unknown error"));
    }
}

} // namespace

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) const
{
    if (!messenger_) return;
    if (!handler) {
        messenger_->setMessageHandler(name_, nullptr);
        return;
    }
    QString channel = name_;
    messenger_->setMessageHandler(name_, [handler, channel](const QByteArray& message, BinaryReply reply) {
        answer(handler, channel, message, std::move(reply));
    });
}

namespace ChannelArgs {

namespace {
// An invalid QVariant stands for both a missing key and arguments that are not a map; it fails the
// type test of the readers that call this, which then give their default.
QVariant at(const QVariant& args, const QString& key)
{
    if (args.typeId() != QMetaType::QVariantMap) return QVariant();
    return args.toMap().value(key);
}
} // namespace

bool isMap(const QVariant& args)
{
    return args.typeId() == QMetaType::QVariantMap;
}

QString text(const QVariant& args, const QString& key)
{
    QVariant v = at(args, key);
    return v.typeId() == QMetaType::QString ? v.toString() : QString();
}

bool flag(const QVariant& args, const QString& key, bool fallback)
{
    QVariant v = at(args, key);
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

qint64 integer(const QVariant& args, const QString& key, qint64 fallback)
{
    QVariant v = at(args, key);
    // The codec reads a 32-bit value as Int and a 64-bit one as LongLong, and its writer picks the
    // width by size: 5 arrives as Int, 5000000000 as LongLong.
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) return v.toLongLong();
    return fallback;
}

QByteArray bytes(const QVariant& args, const QString& key)
{
    QVariant v = at(args, key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QVariantList list(const QVariant& args, const QString& key)
{
    QVariant v = at(args, key);
    return v.typeId() == QMetaType::QVariantList ? v.toList() : QVariantList();
}

QVariantMap map(const QVariant& args, const QString& key)
{
    QVariant v = at(args, key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

} // namespace ChannelArgs
