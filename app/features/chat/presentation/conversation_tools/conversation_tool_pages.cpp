/*
 * Shows a conversation's files page or its wallpaper page in a modal sheet with a localized title,
 * and stays suspended until the task from pushAsModal finishes.
 */
#include "app/features/chat/presentation/conversation_tools/conversation_tool_pages.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/chat/presentation/conversation_tools/chat_wallpaper_page.h"
#include "app/features/chat/presentation/conversation_tools/conversation_files_page.h"
#include "app/l10n/app_localizations.h"

Task<void> openConversationFilesSheet(ProviderContainer& scope, QPointer<QWidget> view, QString chatId,
                                      std::function<void(QString)> locate)
{
    // The QPointer reads null once its widget is destroyed. Checking it before the page is created
    // matters because the page is built without a parent.
    if (!view) co_return;
    auto* page = new ConversationFilesPage(scope, chatId, std::move(locate));
    auto shown = pushAsModal(view, page, {.title = appL10n().convToolsFilesTile()});
    co_await std::move(shown);
}

Task<void> openChatWallpaperSheet(ProviderContainer& scope, QPointer<QWidget> view, QString chatId)
{
    if (!view) co_return;
    auto* page = new ChatWallpaperPage(scope, chatId);
    auto shown = pushAsModal(view, page, {.title = appL10n().chatWallpaperTitle()});
    co_await std::move(shown);
}
