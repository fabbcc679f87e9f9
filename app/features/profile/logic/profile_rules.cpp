/*
 * Decides what the profile page and avatar card show, and where the card floats, from plain values
 * passed in, so nothing here touches a widget or keeps account state. The share text is built from
 * a cleaned name, and the card's actions reuse the lookup and wording for an agent's owner.
 */
#include "app/features/profile/logic/profile_rules.h"

#include "app/core/links/deep_link_checks.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

#include <algorithm>

QList<ProfileTile> profileTilesFor(const ProfileFacts& f)
{
    const bool other = !f.self && !f.myAgent;
    // Unknown friendship reads as false here, so a stranger's page offers no chat tile while the
    // list loads. The request tile below needs a known false, so it waits too.
    const bool isFriend = f.friendship.value_or(false);
    QList<ProfileTile> tiles;
    if (f.self || f.myAgent || isFriend) tiles << ProfileTile::startChat;
    if (other && f.friendship && !*f.friendship) tiles << ProfileTile::friendRequest;
    // Hidden moments alone are enough for this tile, without a friendship or a listed chat.
    if (!f.self && (f.directChatListed || isFriend || f.momentsHidden)) tiles << ProfileTile::doNotDisturb;
    if (f.myAgent) tiles << ProfileTile::agentManage;
    if (other) tiles << ProfileTile::reportOrBlock;
    if (other && isFriend) tiles << ProfileTile::deleteFriend;
    return tiles;
}

bool profileShowsRemarkLine(const ProfileFacts& f)
{
    return !f.self && !f.myAgent && f.friendship.value_or(false);
}

std::optional<QString> peerDndSummary(bool muted, bool momentsHidden)
{
    const AppLocalizations& l = appL10n();
    if (muted && momentsHidden) return l.profileDndBothOn();
    if (muted) return l.profileDndMessagesOn();
    if (momentsHidden) return l.momentsTitle();
    return std::nullopt;
}

QString shareCardName(const UserProfile& profile)
{
    // These characters delimit the link that shareCardText() builds, so a name holding them would
    // break it: "[Bob](x)" becomes "Bobx".
    static const QRegularExpression brackets(QStringLiteral("[\\[\\]()]"));
    const QString name = QString(profile.name).remove(brackets).trimmed();
    return name.isEmpty() ? profile.id : name;
}

QString shareCardText(const UserProfile& profile)
{
    return QLatin1Char('[') + appL10n().profileShareCardMessage(shareCardName(profile)) + QStringLiteral("](") +
           DeepLink::buildUserLink(profile.id) + QLatin1Char(')');
}

QString agentSharedByLine(const QString& ownerName)
{
    return ownerName.isEmpty() ? appL10n().profileAgentSharedByFriend() : appL10n().profileAgentSharedBy(ownerName);
}

QString agentOwnerFriendName(const QList<Friendship>& friends, const QString& ownerId)
{
    // Keeps an empty owner from matching a friend entry whose id is empty.
    if (ownerId.isEmpty()) return {};
    for (const Friendship& f : friends)
        if (f.id == ownerId) return f.displayName();
    return {};
}

AvatarCardActions avatarCardActionsFor(AvatarPopoverCta cta, const UserProfile& profile, const QString& authorId,
                                       const QString& myId, const QList<Friendship>& friends)
{
    AvatarCardActions out;
    if (cta == AvatarPopoverCta::viewProfile) {
        out.main = AvatarCardActions::Main::viewProfile;
        return out;
    }
    // Without the empty test, an agent with no owner would count as mine while myId is empty too.
    const bool mine = !profile.ownerId.isEmpty() && profile.ownerId == myId;
    const bool isFriend = std::any_of(friends.begin(), friends.end(), [&](const Friendship& f) { return f.id == authorId; });
    if (profile.isAgent() && !mine && !isFriend) {
        out.main = AvatarCardActions::Main::ownerCaption;
        out.ownerCaption = agentSharedByLine(agentOwnerFriendName(friends, profile.ownerId));
    }
    out.momentExtras = !authorId.isEmpty() && authorId != myId;
    return out;
}

QRect avatarCardGeometry(QSize window, QPoint anchor, QSize card)
{
    using namespace AvatarCardLook;
    const int W = window.width();
    const int H = window.height();
    const int w = std::clamp(card.width(), 0, kWidth);
    // The inner max keeps the upper bound from going below zero, which std::clamp does not allow.
    // A window 400 high leaves 400 - 24 - 16 = 360 for the card.
    const int h = std::clamp(card.height(), 0, std::max(0, H - kTop - kBottom));
    int left = anchor.x() + kGap;
    // With a window 800 wide, a click at 700 and a card of 320, left starts at 708; 1028 passes
    // 784, so it flips to 700 - 8 - 320 = 372.
    if (left + w > W - kSide) left = anchor.x() - kGap - w;
    // Narrower than the card and both margins: the left margin wins.
    left = std::max(kSide, std::min(left, W - w - kSide));
    int top = anchor.y() + kGap;
    if (top + h > H - kBottom) top = anchor.y() - kGap - h;
    // A card that fits neither below nor above is pushed inside: height 600, click at 300 and card
    // 400 give 308, then -108, and end at 24.
    top = std::max(kTop, std::min(top, H - h - kBottom));
    return {left, top, w, h};
}
