/*
 * Follows the desktop's colour scheme through the settings portal on the session bus. The
 * constructor subscribes to changes and asks for the current value without blocking; both answers
 * are decoded by fromPortalValue and end in set, which emits changed only when the brightness
 * differs.
 */
#include "app/core/shell/system_brightness.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// Peels up to four layers, whether a layer arrives as a QDBusVariant or as a still undecoded
// QDBusArgument, and stops at the first plain value.
QVariant unwrapped(QVariant value)
{
    // Read answers a variant inside a variant.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
            value = value.value<QDBusVariant>().variant();
        } else if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
            QDBusVariant inner;
            value.value<QDBusArgument>() >> inner;
            value = inner.variant();
        } else {
            break;
        }
    }
    return value;
}

} // namespace

SystemBrightnessWatcher::SystemBrightnessWatcher(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the brightness keeps its initial value and changed is not emitted from
    // here.
    if (!bus.isConnected()) return;
    // Subscribed before the read is sent, so a change made while the reply is on its way is still
    // heard.
    bus.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
    read << kAppearance << kColorScheme;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // An error or empty reply leaves the brightness as it was.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            set(fromPortalValue(reply.arguments().first()));
    });
}

Brightness SystemBrightnessWatcher::fromPortalValue(const QVariant& value)
{
    bool ok = false;
    const uint scheme = unwrapped(value).toUInt(&ok);
    // Only 1 means dark; 0, 2 or a value that is not a number gives light.
    return ok && scheme == 1 ? Brightness::dark : Brightness::light;
}

void SystemBrightnessWatcher::settingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal reports other settings as well, so group and key are both checked; rewrapping the
    // value lets it take the same decoding as the read.
    if (group == kAppearance && key == kColorScheme) set(fromPortalValue(QVariant::fromValue(value)));
}

void SystemBrightnessWatcher::set(Brightness brightness)
{
    if (brightness == brightness_) return;
    brightness_ = brightness;
    emit changed();
}
