/*
 * Builds a profile page and waits while it is shown, either in a new modal or on top of the
 * current sheet.
 */
#include "app/features/profile/presentation/open_user_profile.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/profile/presentation/user_profile_page.h"
#include "app/l10n/app_localizations.h"

Task<void> openUserProfile(ProviderContainer& scope, QPointer<QWidget> context, QString userId, ProfileOpening opening)
{
    if (!context || userId.isEmpty()) co_return;
    auto* page = new UserProfilePage(scope, userId);
    // Set before the push, so the page can later show a notice on the widget beneath its sheet.
    page->setOpener(context);
    const QString title = appL10n().chatProfile();
    if (opening == ProfileOpening::subPage) {
        co_await pushModalSubPage(context, page, title);
    } else {
        const PushAsModalOptions options{.title = title};
        co_await pushAsModal(context, page, options);
    }
}
