/*
 * Generates one small function per text, each taking the localizations object and choosing at
 * compile time between its member of the same name and a built-in English string. Callers pass the
 * active localizations and, for some texts, one value to insert. The two generating macros exist
 * only within this header and are undefined at its end.
 */
#pragma once
// Catalogue texts read through the members they will have: until a member exists in the
// catalogue its English text stands in, so callers never change when it lands.

#include "app/l10n/app_localizations.h"

namespace catalogue {

// The function must be a template: only in a dependent context does a call to a missing member
// make the requires expression false instead of stopping compilation. L is deduced from the
// argument, and if constexpr drops the branch not taken, so the missing member is never compiled.
// The English text must be a string literal, because QStringLiteral accepts nothing else.
#define HALVORN_CATALOGUE_TEXT(member, english)                                                         \
    template <typename L = AppLocalizations> QString member(const L& l)                                 \
    {                                                                                                   \
        if constexpr (requires { l.member(); }) return l.member();                                     \
        else return QStringLiteral(english);                                                           \
    }
// The check includes the argument: a member of the right name that cannot take an Arg counts as
// absent, and the English text stays in use without a compile error. The English text needs a %1
// for the value; with the int 30, "in %1s." becomes "in 30s.".
#define HALVORN_CATALOGUE_TEXT_ARG(member, english, Arg)                                                \
    template <typename L = AppLocalizations> QString member(const L& l, const Arg& arg)                 \
    {                                                                                                   \
        if constexpr (requires { l.member(arg); }) return l.member(arg);                               \
        else return QStringLiteral(english).arg(arg);                                                  \
    }

// The first macro argument is both the name of the generated function and the member looked up, so
// it has to match the catalogue's spelling exactly. A misspelled name still compiles and keeps
// showing English in every locale.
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

HALVORN_CATALOGUE_TEXT(authSmsInvalidPhone, "Invalid phone number format")
HALVORN_CATALOGUE_TEXT(authSmsTooFrequent, "Sending too frequently. Please try again later.")
HALVORN_CATALOGUE_TEXT_ARG(authSmsTooFrequentRetry, "Sending too frequently. Please try again in %1s.", int)
HALVORN_CATALOGUE_TEXT(authSmsWrongCode, "Incorrect verification code")
HALVORN_CATALOGUE_TEXT(authSmsCodeExpired, "Verification code expired. Please request a new one.")
HALVORN_CATALOGUE_TEXT(authSmsRegionUnsupported, "This country/region isn't supported yet")
HALVORN_CATALOGUE_TEXT(authSmsChannelMaintenance, "SMS service is temporarily under maintenance. Please try again later.")
HALVORN_CATALOGUE_TEXT(authEmailInvalid, "Invalid email address")
HALVORN_CATALOGUE_TEXT(authEmailChannelMaintenance, "Email delivery is temporarily unavailable")
HALVORN_CATALOGUE_TEXT(authEmailTaken, "This email is already used by another account")
HALVORN_CATALOGUE_TEXT(authEmailAlreadyBound, "This account already has an email")
HALVORN_CATALOGUE_TEXT(agentImageErrorUnavailable, "The Agent service is temporarily unavailable. Please try again later.")
HALVORN_CATALOGUE_TEXT(agentImageErrorNotFound, "This Agent image no longer exists")
HALVORN_CATALOGUE_TEXT(contactsErrorSelfFriend, "You can't add yourself as a friend")
HALVORN_CATALOGUE_TEXT(contactsUserNotFound, "User not found")
HALVORN_CATALOGUE_TEXT(contactsErrorAlreadyFriends, "You're already friends")
HALVORN_CATALOGUE_TEXT(contactsErrorRequestNotFound, "That friend request no longer exists")
HALVORN_CATALOGUE_TEXT(contactsErrorRequestNotPending, "This request has already been handled")
HALVORN_CATALOGUE_TEXT(contactsErrorNotFriends, "You're not friends with this user")
HALVORN_CATALOGUE_TEXT(contactsErrorGreetingTooLong, "Your message is too long")
HALVORN_CATALOGUE_TEXT(contactsErrorRemarkTooLong, "Remark can be at most 30 characters")

#undef HALVORN_CATALOGUE_TEXT
#undef HALVORN_CATALOGUE_TEXT_ARG

} // namespace catalogue
