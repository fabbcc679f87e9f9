#pragma once
// What the signed-in user may do in a group, from its member add policy and the user's role,
// and the role lookups the group pages share.
//
//   GroupMemberGating g = computeGroupMemberGating(details.memberAddPolicy, myRoleIn(details, myId));
//   if (g.canRemoveMembers) ...

#include "app/features/chat/logic/conversation_details.h"

#include <QList>
#include <QString>

#include <optional>

struct GroupMemberGating {
    bool isOwner = false;
    bool isAdmin = false;
    bool canAddMembers = false;
    bool canRemoveMembers = false;
    bool canEditProfile = false;
    bool operator==(const GroupMemberGating&) const = default;
};

GroupMemberGating computeGroupMemberGating(const QString& memberAddPolicy, const std::optional<QString>& role);

// The role of the first participant with the user id; none when not listed (or no id).
std::optional<QString> myRoleIn(const ConversationDetails& details, const QString& myId);
// The group nickname of that participant, empty when there is none.
QString myGroupNicknameIn(const ConversationDetails& details, const QString& myId);

// Whom the user may remove, in the participants' order: never himself nor the owner; admins
// only when the user is the owner.
QList<ConversationParticipant> removableParticipants(const ConversationDetails& details, const QString& myId);
// The ids of the ordinary members, in order, without repeats: the admin picker's choices.
QList<QString> adminCandidateIds(const QList<ConversationParticipant>& participants);
