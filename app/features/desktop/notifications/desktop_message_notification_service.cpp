/*
 * Carries an incoming message to the desktop's notification facility and a click on it back to the
 * application. A message passes the window check, the user's preference and the one-time set-up
 * before it is shown. The id it is shown under is computed from the conversation id, so a later
 * cancel finds it again without a table of what is on screen.
 */
#include "app/features/desktop/notifications/desktop_message_notification_service.h"

#include "app/core/providers/platform_providers.h"
#include "platform/state/ports.h"

#include <QGuiApplication>
#include <QPointer>

const Provider<std::shared_ptr<DesktopNotifier>> desktopNotifierProvider{
    "desktopNotifier", [](Ref&) { return createDesktopNotifier(); }};

const Provider<DesktopMessageNotificationService::Foreground> desktopAppForegroundProvider{
    "desktopAppForeground", [](Ref&) {
        return DesktopMessageNotificationService::Foreground(
            [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    }};
// Its declared value is the real behaviour; tests replace it.
const PortDeclaration desktopAppForegroundWorks = portWorksUnbound(desktopAppForegroundProvider);

const Provider<std::shared_ptr<DesktopMessageNotificationService>> desktopMessageNotificationProvider{
    "desktopMessageNotification", [](Ref& ref) {
        // The callback looks the preference store up on each call instead of keeping the one found
        // here. It holds a plain pointer, so it must not run after the container is gone.
        ProviderContainer* scope = &ref.container();
        return std::make_shared<DesktopMessageNotificationService>(
            ref.read(desktopNotifierProvider), ref.read(desktopAppForegroundProvider),
            [scope] { return scope->read(preferenceStoreProvider); });
    }};

DesktopMessageNotificationService::DesktopMessageNotificationService(std::shared_ptr<DesktopNotifier> facility,
                                                                     Foreground inForeground, Preferences preferences)
    : facility_(std::move(facility)), inForeground_(std::move(inForeground)), preferences_(std::move(preferences))
{
}

DesktopMessageNotificationService::~DesktopMessageNotificationService()
{
    dispose();
}

Task<void> DesktopMessageNotificationService::init()
{
    if (initialised_) co_return;
    // The facility is shared and may outlive this service. The QPointer turns null when the
    // service is destroyed, so a late click is dropped instead of reaching a dead object.
    QPointer<DesktopMessageNotificationService> self(this);
    DesktopNotifierSettings settings{kAppName, kDesktopEntry};
    DesktopNotifier::ActivationHandler onActivated = [self](const QString& payload) {
        if (self) self->onResponse(payload);
    };
    co_await facility_->initialize(std::move(settings), std::move(onActivated));
    // Set only after the set-up has succeeded: if it throws, the next message tries again.
    initialised_ = true;
}

bool DesktopMessageNotificationService::enabledByUser() const
{
    // Without a store, or with the key never written, notifications are on; only a stored false
    // turns them off.
    const std::shared_ptr<PreferenceStore> prefs = preferences_ ? preferences_() : nullptr;
    if (!prefs) return true;
    return prefs->getBool(kEnabledKey).value_or(true);
}

Task<void> DesktopMessageNotificationService::showIncoming(QString preview, QString chatId, QString title)
{
    try {
        // Asked anew for each message, before any set-up is done. An empty callback counts as
        // background.
        if (inForeground_ && inForeground_()) co_return;
        if (!enabledByUser()) co_return;
        co_await init();
        const QString shownTitle = title.isEmpty() ? kAppName : title;
        // The conversation id goes along as payload too, because the hashed id cannot be turned
        // back into it when the user clicks.
        co_await facility_->show(toastIdFor(chatId), shownTitle, preview, chatId);
    } catch (...) {
        // The message is stored and listed already; a missing notification is all that is lost.
    }
}

Task<void> DesktopMessageNotificationService::cancelFor(QString chatId)
{
    try {
        co_await facility_->cancel(toastIdFor(chatId));
    } catch (...) {
        // Nothing to take back, or no server to take it back from.
    }
}

// Only sets the flag that onResponse tests; notifications already on screen stay there.
void DesktopMessageNotificationService::dispose()
{
    disposed_ = true;
}

void DesktopMessageNotificationService::onResponse(const QString& payload)
{
    if (disposed_ || payload.isEmpty()) return;
    emit tapped(payload);
}

int DesktopMessageNotificationService::toastIdFor(const QString& chatId)
{
    // FNV-1a over the UTF-16 code units: fixed, unlike qHash's per-process seed.
    uint32_t hash = 2166136261u;
    for (const QChar c : chatId) {
        hash ^= c.unicode();
        // Unsigned arithmetic wraps modulo 2^32, which the hash relies on.
        hash *= 16777619u;
    }
    // Dropping the top bit keeps the result in the range of a non-negative int: 0x80000005 becomes
    // 5.
    return static_cast<int>(hash & 0x7FFFFFFFu);
}
