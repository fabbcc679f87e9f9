/*
 * Supplies the functions by which other screens open a profile or an avatar card, and those by
 * which the profile page borrows rows, pages and actions from other features. Both sets are plain
 * structs of closures around a container pointer, built when their provider is first read, so they
 * must not be called after the container is gone. Widgets that can vanish meanwhile travel as
 * QPointer, which turns null on their destruction.
 */
#include "app/bindings/profile_bindings.h"

#include "app/core/shell/profile_doors.h"
#include "app/core/widgets/shared/mute_switch_tile.h"
#include "app/features/chat/logic/attachments/viewer_collection.h"
#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/presentation/chat_mute_switch.h"
#include "app/features/chat/presentation/forwarding/forward_screen_host.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "app/features/contacts/presentation/add_contact_page.h"
#include "app/features/moments/presentation/moment_card_desktop.h"
#include "app/features/profile/logic/profile_page_ports.h"
#include "app/features/profile/presentation/avatar_popover.h"
#include "app/features/profile/presentation/open_user_profile.h"
#include "platform/async/fire_and_forget.h"

namespace {

Task<void> forwardFrom(ProviderContainer* scope, QPointer<QWidget> context, QString text)
{
    // A widget destroyed before this point leaves a null pointer, and the text is then dropped
    // without a word, as there is no window to host the target picker.
    if (!context) co_return;
    co_await forwardText(*scope, forwardHostFor(context, *scope), std::move(text));
}

ProfileDoors profileDoorsFor(ProviderContainer* scope)
{
    ProfileDoors doors;
    doors.openProfile = [scope](QPointer<QWidget> context, QString userId, ProfileOpening opening) {
        return openUserProfile(*scope, std::move(context), std::move(userId), opening);
    };
    doors.showAvatarCard = [scope](QPointer<QWidget> context, QPoint at, QString userId, AvatarCardDoor door) {
        // Two doors map to two buttons; a door value other than viewProfile, including one added
        // later, would give the sendMessage button.
        const AvatarPopoverCta cta = door == AvatarCardDoor::viewProfile ? AvatarPopoverCta::viewProfile : AvatarPopoverCta::sendMessage;
        return showAvatarPopover(*scope, context.data(), at, std::move(userId), cta);
    };
    return doors;
}

ProfilePagePorts profilePagePortsFor(ProviderContainer* scope)
{
    ProfilePagePorts ports;
    ports.momentHideRow = [scope](QString authorId, QWidget* parent) -> QWidget* {
        // The parent given here owns the row and deletes it with itself, by Qt's rule for child
        // widgets.
        return new MomentHideSwitchRow(*scope, std::move(authorId), parent);
    };
    ports.muteRow = [scope](QString chatId, QWidget* parent) -> QWidget* {
        return new MuteSwitchTile(std::move(chatId), chatListMuteSource(*scope), parent);
    };
    // Made without a parent, unlike the rows above, so the receiver has to place the page in a
    // parent or delete it.
    ports.addContactPage = [scope](QString userId) -> QWidget* { return new AddContactPage(*scope, std::move(userId)); };
    ports.openImage = [scope](QPointer<QWidget> context, QString url, QString fileName) {
        if (!context) return;
        // The viewer is looked up for and opened on the top-level window, not the widget that was
        // clicked, so the check for a vanished widget has to come first.
        QWidget* root = context->window();
        ViewerContent content{.type = ViewerContentType::image, .remoteUrl = std::move(url), .fileName = std::move(fileName)};
        fireAndForget("profile.avatar.view", imageViewerFor(root, *scope)->open(root, std::move(content), std::nullopt));
    };
    ports.forwardText = [scope](QPointer<QWidget> context, QString text) {
        return forwardFrom(scope, std::move(context), std::move(text));
    };
    return ports;
}

} // namespace

std::vector<ProviderOverride> profileBindings()
{
    return {
        profileDoorsProvider.overrideWith([](Ref& ref) { return profileDoorsFor(&ref.container()); }),
        profilePagePortsProvider.overrideWith([](Ref& ref) { return profilePagePortsFor(&ref.container()); }),
    };
}
