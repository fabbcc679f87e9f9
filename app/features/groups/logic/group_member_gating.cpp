/*
 * Derives group permissions from role strings and picks participants by role. The lookups of the
 * user's own role and nickname share one search through the participant list, and the role found
 * there is what the permission rules and the removal list work from. Nothing is kept between
 * calls.
 */
#include "app/features/groups/logic/group_member_gating.h"

GroupMemberGating computeGroupMemberGating(const QString& memberAddPolicy, const std::optional<QString>& role)
{
    GroupMemberGating g;
    // An absent role equals neither string, so someone not listed is no manager and can add
    // members only under the "all_members" policy.
    g.isOwner = role == QStringLiteral("owner");
    g.isAdmin = role == QStringLiteral("admin");
    const bool manager = g.isOwner || g.isAdmin;
    g.canAddMembers = manager || memberAddPolicy == QStringLiteral("all_members");
    g.canRemoveMembers = manager;
    g.canEditProfile = manager;
    return g;
}

namespace {
const ConversationParticipant* gatingParticipantOf(const ConversationDetails& details, const QString& myId)
{
    // An empty id means no user; without this check it would match a participant whose id is empty
    // too.
    if (myId.isEmpty()) return nullptr;
    for (const ConversationParticipant& p : details.participants)
        if (p.userId == myId) return &p;
    return nullptr;
}
} // namespace

std::optional<QString> myRoleIn(const ConversationDetails& details, const QString& myId)
{
    const ConversationParticipant* me = gatingParticipantOf(details, myId);
    if (!me) return std::nullopt;
    return me->role;
}

QString myGroupNicknameIn(const ConversationDetails& details, const QString& myId)
{
    const ConversationParticipant* me = gatingParticipantOf(details, myId);
    return me ? me->groupNickname : QString();
}

QList<ConversationParticipant> removableParticipants(const ConversationDetails& details, const QString& myId)
{
    // Only the role of owner widens the list. An admin and an ordinary member get the same result
    // here, so canRemoveMembers has to be asked separately.
    const bool iAmOwner = myRoleIn(details, myId) == QStringLiteral("owner");
    QList<ConversationParticipant> out;
    for (const ConversationParticipant& p : details.participants) {
        if (p.userId == myId || p.role == QStringLiteral("owner")) continue;
        if (!iAmOwner && p.role == QStringLiteral("admin")) continue;
        out.append(p);
    }
    return out;
}

QList<QString> adminCandidateIds(const QList<ConversationParticipant>& participants)
{
    QList<QString> out;
    for (const ConversationParticipant& p : participants)
        if (p.role == QStringLiteral("member") && !out.contains(p.userId)) out.append(p.userId);
    return out;
}
