/*
 * Keeps one process-wide flag and fills it from the desktop portal. loadReducedMotion() awaits the
 * D-Bus read, then stores the inverse of the answer; until that finishes, reducedMotion() gives
 * the default false or whatever was last set.
 */
#include "platform/motion/reduced_motion.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <atomic>

namespace {
std::atomic<bool> reducedMotionValue{false};
} // namespace

bool reducedMotion() { return reducedMotionValue.load(); }

void setReducedMotion(bool reduced) { reducedMotionValue.store(reduced); }

Task<std::optional<bool>> readDesktopAnimationsEnabled(QDBusConnection bus)
{
    if (!bus.isConnected()) co_return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.freedesktop.portal.Settings"),
                                                       QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    // Suspends the coroutine instead of blocking; after 2000 ms without a reply the call ends as
    // an error message, which the next line turns into no answer.
    const QDBusMessage reply = co_await bus.asyncCall(call, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) co_return std::nullopt;
    // The portal wraps the value in a variant, and older portals once more.
    QVariant value = reply.arguments().first();
    // Peels one wrapper per pass, at most three: a bool wrapped twice comes out after two passes.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.userType() != QMetaType::Bool) co_return std::nullopt;
    co_return value.toBool();
}

Task<void> loadReducedMotion(QDBusConnection bus)
{
    const std::optional<bool> enabled = co_await readDesktopAnimationsEnabled(bus);
    // Only an explicit false turns reduced motion on; no answer stores false, overwriting any
    // value set earlier.
    setReducedMotion(enabled.has_value() && !*enabled);
}
