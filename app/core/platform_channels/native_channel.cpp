/*
 * Holds the messenger the runner handed over and wraps method calls on one channel, with a choice
 * between an exception and an empty result when the channel is missing.
 */
#include "app/core/platform_channels/native_channel.h"

namespace {
BinaryMessenger* boundMessenger = nullptr;
uint64_t messengerGeneration = 0;
}

BinaryMessenger* runnerMessenger()
{
    return boundMessenger;
}

void setRunnerMessenger(BinaryMessenger* messenger)
{
    boundMessenger = messenger;
    // Counts each call, even one that passes the same pointer again, so a generation remembered
    // earlier no longer matches.
    ++messengerGeneration;
}

uint64_t runnerMessengerGeneration()
{
    return messengerGeneration;
}

NativeChannel::NativeChannel(BinaryMessenger* messenger, QString name) : channel_(messenger, std::move(name)) {}

Task<std::optional<QVariant>> NativeChannel::tryInvoke(QString method, QVariant arguments) const
{
    std::optional<QVariant> result;
    try {
        // A null answer still gives an engaged optional holding a null QVariant; only a missing
        // channel gives none.
        result = co_await channel_.invokeMethod(std::move(method), std::move(arguments));
    } catch (const MissingPluginException&) {
        result.reset();
    }
    co_return result;
}

Task<QVariant> NativeChannel::invoke(QString method, QVariant arguments) const
{
    QVariant value = co_await channel_.invokeMethod(std::move(method), std::move(arguments));
    co_return value;
}
