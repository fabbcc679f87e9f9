/*
 * Chooses the detail page for a conversation and shows it over the view that asked. One-to-one
 * requests go through the profile door, while group requests build a page and push it as a modal
 * sheet. Either way the sheet is awaited, so the caller resumes afterwards.
 */
#include "app/features/groups/presentation/open_conversation_detail.h"

#include "app/core/shell/profile_doors.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/groups/presentation/group_info_page.h"
#include "app/l10n/app_localizations.h"

Task<void> openConversationDetail(ProviderContainer& scope, ConversationDetailRequest request)
{
    if (!request.view) co_return;
    if (!request.isGroup) {
        const ProfileDoors doors = scope.read(profileDoorsProvider);
        if (doors.openProfile && !request.peerId.isEmpty())
            co_await doors.openProfile(request.view, request.peerId, ProfileOpening::modal);
        co_return;
    }
    auto* page = new GroupInfoPage(scope, request.chatId, request.name);
    page->setOpener(request.view);
    const PushAsModalOptions options{.title = appL10n().chatGroupInfo()};
    co_await pushAsModal(request.view, page, options);
}

ProviderOverride conversationDetailOpenerBinding()
{
    return conversationDetailOpenerProvider.overrideWith([](Ref& ref) {
        // The opener keeps the container's address and outlives this callback's Ref, so the
        // container must outlive the opener.
        ProviderContainer* scope = &ref.container();
        return ConversationDetailOpener(
            [scope](ConversationDetailRequest request) { return openConversationDetail(*scope, std::move(request)); });
    });
}
