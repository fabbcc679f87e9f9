/*
 * Picks the localized title and status texts for the room header. Typing lines are computed from
 * the typing state at the given time, and an empty optional leaves the caller free to show another
 * line, such as the presence line. Nothing is cached here, so a caller has to ask again as time
 * passes.
 */
#include "app/features/chat/logic/room/room_header_text.h"

#include "app/core/utils/date_text.h"
#include "app/l10n/app_localizations.h"

QString roomTitleText(bool isSelfChat, bool isGroup, const QString& peerId, const QString& friendDisplayName,
                      const QString& routeName)
{
    if (isSelfChat) return appL10n().chatSelfChatTitle();
    // A direct chat prefers the friend's current display name; the name carried by the route
    // serves groups and peers with no such name.
    if (!isGroup && !peerId.isEmpty() && !friendDisplayName.isEmpty()) return friendDisplayName;
    return routeName;
}

std::optional<QString> groupTypingLine(const TypingState& typing, const QString& sessionId, const QString& ownUserId,
                                       int64_t nowMs, const std::function<TypistName(const QString& userId)>& nameOf)
{
    QStringList typists;
    // Drops empty ids, the user's own id and repeats, so the count below is of distinct other
    // people.
    for (const QString& id : typingUsersIn(typing, sessionId, nowMs))
        if (!id.isEmpty() && id != ownUserId && !typists.contains(id)) typists << id;
    const AppLocalizations& l10n = appL10n();
    if (typists.size() >= 2) return l10n.chatTypingCount(static_cast<int>(typists.size()));
    if (typists.isEmpty()) return std::nullopt;
    // Names are looked up only when exactly one typist is left; a blank result falls back to the
    // "someone" text.
    const TypistName who = nameOf(typists.front());
    if (who.name.isEmpty()) return l10n.chatTypingSomeone();
    return who.isAgent ? l10n.chatTypingNamedThinking(who.name) : l10n.chatTypingNamedTyping(who.name);
}

std::optional<QString> directTypingLine(const TypingState& typing, const QString& sessionId, int64_t nowMs, bool isAgent,
                                        bool thinking)
{
    const bool typingNow = !typingUsersIn(typing, sessionId, nowMs).isEmpty();
    // The two signals never mix: an agent that is typing but not thinking gives no line, and
    // thinking is ignored for a person.
    if (isAgent && thinking) return appL10n().chatPeerThinking();
    if (!isAgent && typingNow) return appL10n().chatPeerTyping();
    return std::nullopt;
}

PresenceLine presenceLineFor(const Presence& presence)
{
    if (presence.online) return {true, appL10n().presenceOnline()};
    // Last seen is used only when offline; with no time known, the default result has empty text.
    if (presence.lastSeenTime) return {false, appL10n().presenceLastSeen(formatLastSeen(*presence.lastSeenTime))};
    return {};
}
