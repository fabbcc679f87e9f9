#include "app/features/chat/presentation/chat_routes.h"

#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/router/stand_in_page.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/l10n/app_localizations.h"

void addChatPages(RoutePages& pages, ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    // The desktop shell puts the column beside its own detail pane.
    pages.page(app_paths::chat, [s](const RouteState&, AppRouter& router) { return new ChatListColumn(*s, router); });
    // Until the chat room lands, its own page names the conversation.
    pages.page(app_paths::chatRoom, [](const RouteState& state, AppRouter&) -> QWidget* {
        auto* page = new StandInPage(chatRouteValues(state, appL10n().chatDefaultSessionName()).name);
        page->setObjectName(QStringLiteral("chat-room-page"));
        return page;
    });
}
