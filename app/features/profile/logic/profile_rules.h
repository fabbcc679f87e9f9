#pragma once
// The rules of the profile page and the avatar card, apart from their widgets: which action
// tiles a page shows for whom, the do-not-disturb summary, the text of a shared contact card,
// the line naming a shared agent's owner, and where the card floats over the window.
//
//   QList<ProfileTile> tiles = profileTilesFor({.friendship = true, .directChatListed = true});
//   QRect card = avatarCardGeometry(window->size(), window->mapFromGlobal(click), card->sizeHint());

#include "app/core/models/friendship.h"
#include "app/core/models/user_profile.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

enum class ProfileTile { startChat, friendRequest, doNotDisturb, agentManage, reportOrBlock, deleteFriend };

// What the page knows about the account it shows.
struct ProfileFacts {
    bool self = false;
    bool myAgent = false;
    // None while the friends list loads; false when it failed.
    std::optional<bool> friendship;
    bool directChatListed = false;
    bool momentsHidden = false;
};

// The tiles in the order the page shows them.
QList<ProfileTile> profileTilesFor(const ProfileFacts& facts);
// The remark pill under the name: a friend's, never the user's own or their agent's.
bool profileShowsRemarkLine(const ProfileFacts& facts);

// "Messages & Moments", "Messages", "Moments", or none when nothing is silenced.
std::optional<QString> peerDndSummary(bool muted, bool momentsHidden);

// The nickname without "[", "]", "(" and ")", trimmed; the id when nothing is left.
QString shareCardName(const UserProfile& profile);
// "[<name>'s contact card](halvorn://u/<id>)".
QString shareCardText(const UserProfile& profile);

// "An Agent shared by your friend <name>", or "... by a friend" without a name.
QString agentSharedByLine(const QString& ownerName);
// The friend who owns the agent, by remark else nickname; empty when none is a friend.
QString agentOwnerFriendName(const QList<Friendship>& friends, const QString& ownerId);

// The avatar card's main element, by call to action and account.
enum class AvatarPopoverCta { sendMessage, viewProfile };
struct AvatarCardActions {
    enum class Main { sendMessage, viewProfile, ownerCaption };
    Main main = Main::sendMessage;
    QString ownerCaption;
    // The moment-hiding row and the small "View details" button under it.
    bool momentExtras = false;
    bool operator==(const AvatarCardActions&) const = default;
};
// The friends list counts as empty while it loads or after it failed.
AvatarCardActions avatarCardActionsFor(AvatarPopoverCta cta, const UserProfile& profile, const QString& authorId,
                                       const QString& myId, const QList<Friendship>& friends);

namespace AvatarCardLook {
inline constexpr int kWidth = 320;
inline constexpr int kAvatar = 72;
inline constexpr int kTaglineLines = 3;
inline constexpr int kFadeMs = 150;
inline constexpr int kGap = 8;
inline constexpr int kSide = 16;
inline constexpr int kTop = 24;
inline constexpr int kBottom = 16;
} // namespace AvatarCardLook

// The card's place in window coordinates for a click at anchor: beside the pointer, to its left
// or above it when there is no room, inside the window's margins, cut to the window's height.
QRect avatarCardGeometry(QSize window, QPoint anchor, QSize card);
