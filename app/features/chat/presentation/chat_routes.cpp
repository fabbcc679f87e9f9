/*
 * Registers the chat pages as factories that build a new widget on each call, all working on the
 * one provider container passed in at registration.
 */
#include "app/features/chat/presentation/chat_routes.h"

#include "app/core/router/app_routes.h"
#include "app/core/router/router_view.h"
#include "app/core/router/stand_in_page.h"
#include "app/core/widgets/desktop/refresh_flash_indicator.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/downloads/downloads_page.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/room/room_composer.h"
#include "app/l10n/app_localizations.h"

void addChatPages(RoutePages& pages, ProviderContainer& scope)
{
    // The factories capture this pointer by value and may run after this function has returned, so
    // the container must outlive the registered pages.
    ProviderContainer* s = &scope;
    // The desktop shell puts the column beside its own detail pane; a refresh flashes above it.
    pages.page(app_paths::chat, [s](const RouteState&, AppRouter& router) {
        return new RefreshFlashIndicator(*s, new ChatListColumn(*s, router));
    });
    pages.page(app_paths::chatRoom, [s](const RouteState& state, AppRouter& router) -> QWidget* {
        // The localized default name is fetched on each build, not at registration, so a new page
        // does not keep an old text.
        const ChatSelection values = chatRouteValues(state, appL10n().chatDefaultSessionName());
        auto* room = new ChatRoomPage(*s, &router, ChatRoomArgs::fromSelection(values, false));
        attachDesktopComposer(*room, *s);
        return room;
    });
    pages.page(app_paths::downloads, [s](const RouteState&, AppRouter&) -> QWidget* { return new DownloadsPageDesktop(*s); });
}
