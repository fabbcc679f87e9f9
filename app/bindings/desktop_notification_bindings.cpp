/*
 * Adapts the notification and sound services to what the hub and the root widget expect. The hub
 * gets an object whose sound call is forwarded directly and whose notification runs as a detached
 * task. The root widget gets three callables: one starts the service, one connects a tap listener,
 * and one turns a chat id into a selection.
 */
#include "app/bindings/desktop_notification_bindings.h"

#include "app/core/network/hub/neighbour_ports.h"
#include "app/core/shell/desktop_notification_taps.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/desktop/notifications/desktop_message_notification_service.h"
#include "app/features/desktop/notifications/notification_sound_service.h"
#include "platform/async/fire_and_forget.h"

namespace {

// The hub's two alerts: the tone while the window is active, the notification while it is not.
class DesktopIncomingAlerts : public IncomingAlerts {
public:
    DesktopIncomingAlerts(std::shared_ptr<DesktopMessageNotificationService> service,
                          std::shared_ptr<NotificationSoundService> sound)
        : service_(std::move(service)), sound_(std::move(sound))
    {
    }
    void playIncomingMessageSound() override { sound_->playIncomingMessageSound(); }
    void showIncoming(const QString& preview, const QString& chatId, const QString& title) override
    {
        fireAndForget("desktop.notify.show", show(service_, preview, chatId, title));
    }

private:
    // The service is held until the notification is up; the hub does not wait for it.
    static Task<void> show(std::shared_ptr<DesktopMessageNotificationService> service, QString preview,
                           QString chatId, QString title)
    {
        // The static coroutine takes its strings by value, so they stay valid after the hub's
        // references are gone.
        co_await service->showIncoming(std::move(preview), std::move(chatId), std::move(title));
    }

    std::shared_ptr<DesktopMessageNotificationService> service_;
    std::shared_ptr<NotificationSoundService> sound_;
};

// Fills a selection from the chat list. An id that is not in the list still yields a selection
// with the session id alone, so a tap on such a chat has a target.
ChatSelection chatRouteFor(const ChatListState& list, const QString& chatId)
{
    ChatSelection selection;
    selection.sessionId = chatId;
    const auto found = list.itemsById.constFind(chatId);
    if (found == list.itemsById.constEnd()) return selection;
    const Chat& chat = *found;
    // The title wins, then the peer's nickname, then an empty name: title "" with nickname "Mia"
    // gives "Mia", and title "Team" gives "Team".
    selection.name = !chat.title.isEmpty() ? chat.title : chat.peer ? chat.peer->nickname : QString();
    selection.isGroup = chat.type == QLatin1String("group");
    selection.isAgent = chat.peer && chat.peer->isAgent();
    if (chat.peer && !chat.peer->id.isEmpty()) selection.peerId = chat.peer->id;
    return selection;
}

} // namespace

std::vector<ProviderOverride> desktopNotificationBindings()
{
    return {
        incomingAlertsProvider.overrideWith([](Ref& ref) -> std::shared_ptr<IncomingAlerts> {
            return std::make_shared<DesktopIncomingAlerts>(ref.watch(desktopMessageNotificationProvider),
                                                           ref.watch(notificationSoundProvider));
        }),
        desktopNotificationTapsProvider.overrideWith([](Ref& ref) {
            std::shared_ptr<DesktopMessageNotificationService> service = ref.watch(desktopMessageNotificationProvider);
            ProviderContainer* scope = &ref.container();
            DesktopNotificationTaps taps;
            taps.start = [service] { fireAndForget("desktop.notify.init", service->init()); };
            taps.onTap = [service](QObject* context, DesktopNotificationTaps::TapListener listener) {
                // With context as the receiver, Qt drops the connection when that object is
                // destroyed, so the listener is not called after that.
                return QObject::connect(service.get(), &DesktopMessageNotificationService::tapped, context,
                                        std::move(listener));
            };
            // Reads the chat list when called, not when the taps are built, so chats that arrived
            // since are found.
            taps.chatFor = [scope](const QString& chatId) { return chatRouteFor(scope->read(chatListProvider), chatId); };
            return taps;
        }),
    };
}
