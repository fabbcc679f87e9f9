#include "platform/channels/post_method_call.h"

#include "platform/async/fire_and_forget.h"

namespace {

Task<void> callDroppingTheAnswer(MethodChannel channel, QString method, QVariant arguments)
{
    try {
        co_await channel.invokeMethod(std::move(method), std::move(arguments));
    } catch (const std::exception&) {
        // Nobody listens on the other side: the event is lost, as any such event is.
    }
}

} // namespace

void postMethodCall(MethodChannel channel, QString method, QVariant arguments)
{
    const std::string tag = channel.name().toStdString();
    fireAndForget(tag, callDroppingTheAnswer(std::move(channel), std::move(method), std::move(arguments)));
}
