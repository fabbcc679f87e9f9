/*
 * Leads the user to the review account: someone who is not its friend goes to the add-contact
 * opener, a friend to the direct chat with the greeting handed to the route. The friend path waits
 * for the chat to be resolved, then closes the open modal routes of the page's window before it
 * moves the router. The page may be destroyed during that wait, so it is held weakly and checked
 * again afterwards.
 */
#include "app/features/agents_cloud/presentation/pairing/submit_connector_project.h"

#include "app/core/router/app_router.h"
#include "app/core/router/app_routes.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "platform/widgets/modal_route.h"

#include <QPointer>
#include <QWidget>

namespace {

const Logger submitConnectorLog{"agent_pairing"};

} // namespace

// The build's setting (HALVORN_CONNECTOR_REVIEW_USER_ID).
const Provider<QString> connectorReviewUserIdProvider{"connectorReviewUserId", [](Ref&) {
    return QStringLiteral(HALVORN_CONNECTOR_REVIEW_USER_ID_DEFAULT);
}};

Task<void> submitConnectorProject(QWidget* context, ProviderContainer& scope)
{
    QPointer<QWidget> page(context);
    const QString greeting = appL10n().agentSubmitGreeting();
    const QString reviewId = scope.read(connectorReviewUserIdProvider);
    // A friend list without a value, for example one still loading, counts as not a friend and
    // leads to the add-contact opener.
    const AsyncValue<FriendList> friends = scope.read(friendsProvider);
    bool isFriend = false;
    if (friends.hasValue())
        for (const Friendship& f : *friends.valueOrNull())
            if (f.id == reviewId) isFriend = true;
    if (!isFriend) {
        if (const AddContactOpener open = scope.read(addContactOpenerProvider)) open(reviewId, greeting);
        co_return;
    }
    DirectChat chat;
    try {
        auto resolve = resolveDirectChat(scope, reviewId);
        chat = co_await std::move(resolve);
    } catch (...) {
        submitConnectorLog.w("review chat not opened: " + errorText(std::current_exception()));
        if (page) showAppSnack(page, appL10n().profileOpenChatFailed(), AppSnackType::error);
        co_return;
    }
    if (!page) co_return;
    QString title;
    const ChatListState list = scope.read(chatListProvider);
    // The title stays empty when the chat list does not hold this session; an untitled entry takes
    // the peer's nickname.
    if (const auto it = list.itemsById.find(chat.sessionId); it != list.itemsById.end()) {
        title = it->title;
        if (title.isEmpty() && it->peer) title = it->peer->nickname;
    }
    QWidget* window = page->window();
    const QList<ModalRoute*> routes = ModalRoute::routesOf(window);
    // Walks a local copy of the list from the last route to the first, skipping those already
    // closed.
    for (auto i = routes.size() - 1; i >= 0; --i)
        if (!routes[i]->isClosed()) routes[i]->close();
    if (const std::shared_ptr<AppRouter> router = scope.read(appRouterProvider))
        router->go(chatRoomLocation(chat.sessionId, false, false, title, chat.peerUserId, QString(), greeting));
}
