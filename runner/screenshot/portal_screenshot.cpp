/*
 * Gets one picture of the screen over the session bus and hands it to a stored callback. A request
 * subscribes to the answer, stores the callback and sends the call; then either the signal or an
 * error reply ends it through the same finishing step. The callback doubles as the busy mark:
 * while it is set, further requests are turned away.
 */
#include "runner/screenshot/portal_screenshot.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <QUuid>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

bool PortalScreenshot::request(Done done)
{
    if (done_) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    const QString token = QStringLiteral("halvorn_") + QUuid::createUuid().toString(QUuid::Id128);
    // The portal answers on a path made of our bus name and the token; listened to before the
    // call so that an early answer is not missed.
    QString sender = bus.baseService().mid(1);
    // A bus name ":1.42" has lost its colon and becomes "1_42", as an object path allows no dots.
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    requestPath_ = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    if (!bus.connect(kService, requestPath_, kRequest, QStringLiteral("Response"), this, SLOT(onResponse(uint, QVariantMap))))
        return false;
    // Stored after the subscription has succeeded, so a failed attempt does not stay pending.
    done_ = std::move(done);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // A good reply only names the request; the picture comes with the signal.
        if (reply.isError()) finish(QImage());
    });
    return true;
}

void PortalScreenshot::onResponse(uint response, const QVariantMap& results)
{
    const QUrl uri(results.value(QStringLiteral("uri")).toString());
    // 0 means granted; an unreadable file also gives a null picture.
    finish(response == 0 && uri.isLocalFile() ? QImage(uri.toLocalFile()) : QImage());
}

void PortalScreenshot::finish(QImage picture)
{
    if (!done_) return;
    QDBusConnection::sessionBus().disconnect(kService, requestPath_, kRequest, QStringLiteral("Response"), this,
                                             SLOT(onResponse(uint, QVariantMap)));
    // Emptied before the call, so the callback may start the next request.
    Done done = std::move(done_);
    done_ = nullptr;
    done(std::move(picture));
}
