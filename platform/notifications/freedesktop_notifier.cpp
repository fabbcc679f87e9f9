/*
 * Keeps two maps in step, caller id to server id and server id to payload, around D-Bus calls to
 * the notification server. show() and cancel() hand their work to one chain, so two of them cannot
 * interleave their edits. A payload waits in its map until the server's click signal looks it up
 * by server id and passes it to the handler; a closed signal or a cancel drops both entries.
 * Clicks arrive once initialize() has connected the signals, while showing works without that.
 */
#include "platform/notifications/freedesktop_notifier.h"

#include <QCoroDBusPendingCall>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

FreedesktopNotifier::FreedesktopNotifier(BusSource bus, QObject* parent) : QObject(parent), busSource_(std::move(bus)) {}

FreedesktopNotifier::~FreedesktopNotifier()
{
    if (!signalsConnected_) return;
    bus_->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
    bus_->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
}

Task<void> FreedesktopNotifier::initialize(DesktopNotifierSettings settings, ActivationHandler onActivated)
{
    // Both are replaced before the connection check, so a repeated call changes the handler
    // without subscribing twice.
    settings_ = std::move(settings);
    onActivated_ = std::move(onActivated);
    // Without a bus there is nothing to listen to; showing reports it.
    if (!signalsConnected_ && bus().isConnected()) {
        const bool actions = bus().connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                          SLOT(onActionInvoked(uint, QString)));
        const bool closed = bus().connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                                         SLOT(onNotificationClosed(uint, uint)));
        signalsConnected_ = actions && closed;
    }
    co_return;
}

Task<void> FreedesktopNotifier::show(int id, QString title, QString body, QString payload)
{
    // The step carries its own copies of the arguments, because it may have to wait for earlier
    // calls on the chain.
    auto step = [this, id, title, body, payload] { return showNow(id, title, body, payload); };
    co_await chain_.run(std::move(step));
}

Task<void> FreedesktopNotifier::cancel(int id)
{
    auto step = [this, id] { return cancelNow(id); };
    co_await chain_.run(std::move(step));
}

Task<void> FreedesktopNotifier::showNow(int id, QString title, QString body, QString payload)
{
    const bool markup = co_await readsBodyMarkup();
    // In the Notify call 0 stands for "replace nothing", so an id not on screen yields a new
    // notification.
    const uint replaces = serverIds_.value(id, 0);
    QVariantMap hints;
    if (!settings_.desktopEntry.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), settings_.desktopEntry);
    QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // A server that reads markup would take "<b>" in a message for formatting: the text is
    // shown as written.
    notify << settings_.appName << replaces << QString() << title << (markup ? body.toHtmlEscaped() : body)
           << QStringList{kDefaultAction, QString()} << hints << int(-1);
    const QDBusMessage reply = co_await callServer(notify);
    const QVariantList args = reply.arguments();
    if (args.size() != 1 || args.first().typeId() != QMetaType::UInt)
        throw DesktopNotifierError("Notify answered without a notification id");
    const uint serverId = args.first().toUInt();
    // The server may answer with a new id instead of the replaced one. If 7 mapped to 12 and the
    // answer is 15, the payload of 12 goes here and 7 then points to 15.
    if (replaces != 0 && replaces != serverId) payloads_.remove(replaces);
    // Has to run before the two inserts, since it erases whatever is stored under this server id,
    // including the entry about to be written.
    forgetServerId(serverId); // a server may hand out an id again once its notification closed
    serverIds_.insert(id, serverId);
    payloads_.insert(serverId, payload);
}

Task<void> FreedesktopNotifier::cancelNow(int id)
{
    const auto found = serverIds_.constFind(id);
    if (found == serverIds_.constEnd()) co_return;
    const uint serverId = *found;
    // Dropped before the call goes out: even if closing fails, a later click finds no payload and
    // a second cancel returns early.
    forgetServerId(serverId);
    QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    close << serverId;
    co_await callServer(close);
}

Task<QDBusMessage> FreedesktopNotifier::callServer(QDBusMessage message)
{
    if (!bus().isConnected()) throw DesktopNotifierError("no session bus");
    QDBusPendingCall pending = bus().asyncCall(message);
    QDBusMessage reply = co_await pending;
    // An error reply does not throw by itself; it comes back as a message of another type and is
    // turned into the exception here.
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw DesktopNotifierError((message.member() + QStringLiteral(" failed: ") + reply.errorName()).toStdString());
    co_return reply;
}

Task<bool> FreedesktopNotifier::readsBodyMarkup()
{
    // Asked once and then remembered. A failed query throws before the assignment, so the next
    // show asks again.
    if (bodyMarkup_) co_return *bodyMarkup_;
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    const QDBusMessage reply = co_await callServer(ask);
    const QVariantList args = reply.arguments();
    if (args.size() != 1 || args.first().typeId() != QMetaType::QStringList)
        throw DesktopNotifierError("GetCapabilities answered without a list");
    const bool markup = args.first().toStringList().contains(QStringLiteral("body-markup"));
    bodyMarkup_ = markup;
    co_return markup;
}

QDBusConnection& FreedesktopNotifier::bus()
{
    if (!bus_) bus_ = busSource_ ? busSource_() : QDBusConnection(QString());
    return *bus_;
}

void FreedesktopNotifier::forgetServerId(uint serverId)
{
    payloads_.remove(serverId);
    // The map is keyed by our id, so finding a server id takes a walk over the entries; erase()
    // returns the next valid position.
    for (auto it = serverIds_.begin(); it != serverIds_.end();) {
        if (*it == serverId) it = serverIds_.erase(it);
        else ++it;
    }
}

void FreedesktopNotifier::onActionInvoked(uint serverId, const QString& actionKey)
{
    if (actionKey != kDefaultAction) return;
    // The signal also fires for other applications' notifications. Their ids have no payload here
    // and end at the next check, as does a notification shown with an empty payload.
    const QString payload = payloads_.value(serverId);
    if (payload.isEmpty() || !onActivated_) return;
    onActivated_(payload);
}

void FreedesktopNotifier::onNotificationClosed(uint serverId, uint /*reason*/)
{
    forgetServerId(serverId);
}
