#pragma once
// Catalogue texts read through the members they will have: until a member exists in the
// catalogue its English text stands in, so callers never change when it lands.

#include "app/l10n/app_localizations.h"

namespace catalogue {

#define HALVORN_CATALOGUE_TEXT(member, english)                                                         \
    template <typename L = AppLocalizations> QString member(const L& l)                                 \
    {                                                                                                   \
        if constexpr (requires { l.member(); }) return l.member();                                     \
        else return QStringLiteral(english);                                                           \
    }
#define HALVORN_CATALOGUE_TEXT_ARG(member, english, Arg)                                                \
    template <typename L = AppLocalizations> QString member(const L& l, const Arg& arg)                 \
    {                                                                                                   \
        if constexpr (requires { l.member(arg); }) return l.member(arg);                               \
        else return QStringLiteral(english).arg(arg);                                                  \
    }

HALVORN_CATALOGUE_TEXT(stickerPreview, "[Sticker]")
HALVORN_CATALOGUE_TEXT(agentPermissionOpFriendAdd, "Add friend")
HALVORN_CATALOGUE_TEXT(agentPermissionOpFriendAccept, "Accept friend requests")
HALVORN_CATALOGUE_TEXT(agentPermissionOpFriendRemove, "Delete friend")
HALVORN_CATALOGUE_TEXT(agentPermissionOpMomentPublish, "Post moment")
HALVORN_CATALOGUE_TEXT(agentPermissionOpMomentComment, "Comment on moment")
HALVORN_CATALOGUE_TEXT(agentPermissionOpMomentDelete, "Delete moment")
HALVORN_CATALOGUE_TEXT(agentPermissionOpMomentReact, "Like moment")
HALVORN_CATALOGUE_TEXT(agentPermissionOpGroupManage, "Manage group chats")
HALVORN_CATALOGUE_TEXT_ARG(agentPermissionResultAllowed, "Allowed: %1", QString)
HALVORN_CATALOGUE_TEXT_ARG(agentPermissionResultDenied, "Denied: %1", QString)
HALVORN_CATALOGUE_TEXT_ARG(agentPermissionResultFailed, "Allowed, but the action failed: %1", QString)
HALVORN_CATALOGUE_TEXT_ARG(agentPermissionResultExpired, "Timed out, auto-denied: %1", QString)
HALVORN_CATALOGUE_TEXT_ARG(agentPermissionResultAutoAllowed, "Auto-allowed by policy: %1", QString)
HALVORN_CATALOGUE_TEXT_ARG(agentPermissionResultAutoDenied, "Auto-denied by policy: %1", QString)

#undef HALVORN_CATALOGUE_TEXT
#undef HALVORN_CATALOGUE_TEXT_ARG

} // namespace catalogue
