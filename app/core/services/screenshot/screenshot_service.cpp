/*
 * Passes calls and events between the application and the runner over one named method channel.
 * Outgoing calls build a map of arguments and turn failures into a plain result, while incoming
 * calls are unpacked into a SnapActionEvent for the listener. No state is kept here: each method
 * builds its own channel object.
 */
#include "app/core/services/screenshot/screenshot_service.h"

#include "app/core/platform_channels/native_channel.h"
#include "platform/log/logger.h"

namespace {

NativeChannel screenshotChannel()
{
    return NativeChannel(runnerMessenger(), NativeChannelNames::screenshot);
}

} // namespace

Task<bool> ScreenshotService::configure(QVariantList directives, int hotkeyKey, int hotkeyModifiers, QVariantMap labels)
{
    QVariantMap args = std::move(labels);
    // Inserted after the labels, so a label that happens to use one of these three keys is
    // overwritten.
    args.insert(QStringLiteral("directives"), directives);
    args.insert(QStringLiteral("hotkeyKey"), hotkeyKey);
    args.insert(QStringLiteral("hotkeyModifiers"), hotkeyModifiers);
    try {
        const std::optional<QVariant> answer = co_await screenshotChannel().tryInvoke(QStringLiteral("configure"), args);
        // The type is checked first because toBool also converts other types: a text "true" would
        // otherwise count as success.
        co_return answer && answer->typeId() == QMetaType::Bool && answer->toBool();
    } catch (const std::exception& e) {
        debugPrint(std::string("[snap] configure failed: ") + e.what());
        co_return false;
    }
}

Task<void> ScreenshotService::capture()
{
    try {
        // Built before the await: GCC rejects a string literal's array inside the awaited call.
        QVariantMap args;
        args.insert(QStringLiteral("sendToCurrent"), true);
        co_await screenshotChannel().tryInvoke(QStringLiteral("capture"), args);
    } catch (...) {
        // Without an overlay the action does nothing.
    }
}

void ScreenshotService::setActionListener(ActionListener listener)
{
    // Held in a named variable so the object outlives the channel reference taken from it.
    const NativeChannel native = screenshotChannel();
    const MethodChannel& channel = native.channel();
    if (!listener) {
        channel.setMethodCallHandler({});
        return;
    }
    channel.setMethodCallHandler([listener = std::move(listener)](MethodCall call) -> Task<MethodReply> {
        // Other methods, and arguments that are not a map, skip the listener but still get the
        // success reply below.
        if (call.method == QStringLiteral("onAction") && ChannelArgs::isMap(call.arguments))
            listener({ChannelArgs::text(call.arguments, QStringLiteral("action")),
                      ChannelArgs::text(call.arguments, QStringLiteral("path")),
                      ChannelArgs::text(call.arguments, QStringLiteral("directiveId")),
                      ChannelArgs::text(call.arguments, QStringLiteral("error"))});
        co_return MethodResult::success();
    });
}
