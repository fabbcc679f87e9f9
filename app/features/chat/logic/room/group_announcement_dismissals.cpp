/*
 * Decides banner visibility by joining three watched sources: the group's announcements, its
 * details and the revision the user dismissed. The comparison itself is a plain function, so it
 * can be evaluated without providers.
 */
#include "app/features/chat/logic/room/group_announcement_dismissals.h"

#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"

bool groupAnnouncementBannerVisible(int64_t currentRevision, int64_t dismissedRevision, qsizetype announcementCount)
{
    // With revision 3 current, a dismissal of 2 shows the banner and one of 3 hides it.
    return announcementCount > 0 && dismissedRevision < currentRevision;
}

const ProviderFamily<bool, QString> groupAnnouncementBannerVisibleProvider{
    "groupAnnouncementBannerVisible",
    [](Ref& ref, const QString& groupId) {
        const auto announcements = ref.watch(groupAnnouncementsProvider(groupId));
        const auto details = ref.watch(conversationDetailsProvider(groupId));
        // Until details have a value the revision counts as 0, which no dismissal from 0 up is
        // below, so the banner stays hidden while loading.
        const int64_t revision = details.valueOrNull() ? details.valueOrNull()->announcementRevision : 0;
        const qsizetype count =
            announcements.valueOrNull() ? static_cast<qsizetype>(announcements.valueOrNull()->size()) : 0;
        return groupAnnouncementBannerVisible(revision, ref.watch(groupAnnouncementDismissedRevisionProvider(groupId)), count);
    },
    Lifetime::autoDispose};
