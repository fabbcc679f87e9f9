#include "app/features/chat/presentation/chat_routes.h"

#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/router/stand_in_page.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/transcript/transcript_pane.h"
#include "app/l10n/app_localizations.h"

void addChatPages(RoutePages& pages, ProviderContainer& scope)
{
    ProviderContainer* s = &scope;
    // The desktop shell puts the column beside its own detail pane.
    pages.page(app_paths::chat, [s](const RouteState&, AppRouter& router) { return new ChatListColumn(*s, router); });
    // Until the chat room lands, its own page shows the conversation's transcript.
    pages.page(app_paths::chatRoom, [s](const RouteState& state, AppRouter&) -> QWidget* {
        const ChatSelection values = chatRouteValues(state, appL10n().chatDefaultSessionName());
        auto* page = new TranscriptPane(*s, values.sessionId, values.isGroup, values.peerId);
        page->setObjectName(QStringLiteral("chat-room-page"));
        return page;
    });
}
