#pragma once
// The app's end of one native channel to the runner. A channel the runner does not serve (no
// runner at all, no handler, or an unknown method) is a missing channel: `tryInvoke` turns it
// into no value so that the feature behind it is simply left out. Runner errors still throw
// PlatformException.
//
//   NativeChannel tray(messenger, NativeChannelNames::tray);
//   co_await tray.tryInvoke("setUnreadCount", QVariantMap{{"count", 3}});

#include "platform/async/task.h"
#include "platform/channels/method_channel.h"

#include <optional>

namespace NativeChannelNames {
inline const QString window = QStringLiteral("com.brightmoor.halvorn/window");
inline const QString tray = QStringLiteral("com.brightmoor.halvorn/tray");
inline const QString clipboard = QStringLiteral("com.brightmoor.halvorn/clipboard");
inline const QString childReaper = QStringLiteral("com.brightmoor.halvorn/childreaper");
inline const QString imageViewer = QStringLiteral("com.brightmoor.halvorn/imageviewer");
inline const QString zandel = QStringLiteral("com.brightmoor.halvorn/zandel");
inline const QString miniBrowser = QStringLiteral("com.brightmoor.halvorn/minibrowser");
inline const QString screenshot = QStringLiteral("com.brightmoor.halvorn/screenshot");
inline const QString recorder = QStringLiteral("com.brightmoor.halvorn/recorder");
inline const QString back = QStringLiteral("com.brightmoor.halvorn/back");
// Links handed over by later starts of the runner.
inline const QString appLinks = QStringLiteral("app_links/messages");
} // namespace NativeChannelNames

class NativeChannel {
public:
    // A null messenger: every call meets a missing channel.
    NativeChannel(BinaryMessenger* messenger, QString name);

    const QString& name() const { return channel_.name(); }
    const MethodChannel& channel() const { return channel_; }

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
