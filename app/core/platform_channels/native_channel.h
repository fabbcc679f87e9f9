#pragma once
// The app's end of one native channel to the runner. A channel the runner does not serve (no
// runner at all, no handler, or an unknown method) is a missing channel: `tryInvoke` turns it
// into no value so that the feature behind it is simply left out. Runner errors still throw
// PlatformException.
//
//   NativeChannel tray(messenger, NativeChannelNames::tray);
//   co_await tray.tryInvoke("setUnreadCount", QVariantMap{{"count", 3}});

#include "platform/async/task.h"
#include "platform/channels/channel_names.h"
#include "platform/channels/method_channel.h"

#include <cstdint>
#include <optional>

// The app's callers name the channels through this alias.
namespace NativeChannelNames = ChannelNames;

class NativeChannel {
public:
    // A null messenger: every call meets a missing channel.
    NativeChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return channel_.name(); }
    const MethodChannel& channel() const& { return channel_; }
    // A temporary's channel would dangle once the statement ends.
    const MethodChannel& channel() const&& = delete;

    // The success value, or none when the channel is missing; throws PlatformException.
    Task<std::optional<QVariant>> tryInvoke(QString method, QVariant arguments = QVariant()) const;

    // The success value; throws MissingPluginException or PlatformException.
    Task<QVariant> invoke(QString method, QVariant arguments = QVariant()) const;

private:
    MethodChannel channel_;
};

// The runner's end of the channels, as the runner handed it to the app library at start; null
// until then (and in tests that run without a runner).
BinaryMessenger* runnerMessenger();
void setRunnerMessenger(BinaryMessenger* messenger);
// Counts the messengers handed over, so state mirrored from one runner is not taken for the next.
uint64_t runnerMessengerGeneration();
