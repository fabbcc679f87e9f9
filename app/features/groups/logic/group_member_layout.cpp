/*
 * Works out how many member tiles fit in the grid, which list entries a search finds, and what
 * name a member is shown under. These are plain calculations on their arguments, apart from the
 * fallback name, which comes from the current translations.
 */
#include "app/features/groups/logic/group_member_layout.h"

#include "app/core/utils/name_search.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "app/l10n/app_localizations.h"

#include <algorithm>

MemberGridCap memberGridCap(int width, int memberCount, bool showAdd, bool showRemove)
{
    MemberGridCap cap;
    // Adding the stride less one makes the integer division round up: width 320 gives (320 + 103)
    // / 104 = 4 columns. A negative width counts as 0 and ends up as one column.
    cap.columns = std::max(1, (std::max(0, width) + kMemberGridStride - 1) / kMemberGridStride);
    const int capacity = kMemberGridRows * cap.columns;
    const int actions = int(showAdd) + int(showRemove);
    // The action tiles take places from the members. With 4 columns there are 12 places, so 12
    // members and 2 actions show 10 members and the view-all row, while 10 members still fit.
    if (memberCount + actions > capacity) {
        cap.shownMembers = std::min(memberCount, std::max(capacity - actions, 1));
        cap.viewAll = true;
    } else {
        cap.shownMembers = memberCount;
    }
    return cap;
}

QList<int> filterMemberEntries(const QList<MemberSearchEntry>& entries, const QString& query)
{
    const QString q = query.trimmed();
    // Indexes rather than copies are returned, so they hold only as long as the entries keep their
    // order.
    QList<int> out;
    for (int i = 0; i < entries.size(); ++i) {
        const MemberSearchEntry& e = entries[i];
        if (q.isEmpty() || searchMatches(e.shownName, q) || (!e.profileName.isEmpty() && searchMatches(e.profileName, q)))
            out.append(i);
    }
    return out;
}

QString memberShownName(const QString& groupNickname, const QString& profileName)
{
    const QString name = effectiveGroupName(groupNickname, profileName);
    return name.isEmpty() ? appL10n().chatMentionUserFallback() : name;
}
