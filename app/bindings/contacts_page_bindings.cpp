/*
 * Supplies two callables for contacts: one builds the add-friend page, the other opens the
 * add-contact page as a sub-page in a detached task. Both capture the container's address when
 * their provider is built and create a new page when called.
 */
#include "app/bindings/contacts_page_bindings.h"

#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/contacts/logic/contacts_page_ports.h"
#include "app/features/contacts/presentation/add_contact_page.h"
#include "app/features/contacts/presentation/add_friend_page_desktop.h"
#include "app/features/shell/logic/shell_ports.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

std::vector<ProviderOverride> contactsPageBindings(std::function<QWidget*()> host)
{
    std::vector<ProviderOverride> out;
    out.push_back(addFriendPageProvider.overrideWith([](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return AddFriendPageBuilder([scope]() -> QWidget* { return new AddFriendPageDesktop(*scope); });
    }));
    out.push_back(addContactOpenerProvider.overrideWith([host](Ref& ref) {
        ProviderContainer* scope = &ref.container();
        return AddContactOpener([host, scope](const QString& userId, const std::optional<QString>& greeting) {
            // Asked at each call, so the current window is used; without one, no page is created.
            QWidget* window = host();
            if (!window) return;
            // The small coroutine awaits the sheet and drops its QVariant result, giving
            // fireAndForget a Task<void>.
            fireAndForget("contacts.add_contact.open",
                          [](Task<QVariant> t) -> Task<void> { co_await std::move(t); }(pushModalSubPage(
                              window, new AddContactPage(*scope, userId, greeting), appL10n().contactsAddContactTitle())));
        });
    }));
    return out;
}
