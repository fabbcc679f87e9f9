// Whether a group's announcement banner shows, over the one per-user store of dismissals that
// the chat room and the group pages both write.
#include "app/features/chat/logic/room/group_announcement_dismissals.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/preferences/dismissal_prefs.h"
#include "app/features/chat/data/providers/chat_data_providers.h"
#include "app/features/chat/logic/conversation_details_providers.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

// Runs the banner's visibility provider in a container whose user, announcement and conversation
// details are fixed, with a real preference store in a temporary directory. Dismissals go through
// the notifier, and the test follows them to the provider's value and into the store.
TEST(GroupAnnouncementBannerVisibleTest, ShowsBelowTheGroupsRevisionAndHidesOnceItIsDismissedAnywhere)
{
    // Declared first so that it is destroyed last, after the container and the store that use its
    // file.
    testsupport::TempDir dir;
    auto prefs = std::make_shared<PreferenceStore>(dir.file("prefs.ini"));
    ProviderContainer scope(std::vector<ProviderOverride>{
        preferenceStoreProvider.overrideWithValue(prefs),
        authUserIdProvider.overrideWith([](Ref&) { return QStringLiteral("u1"); }),
        groupAnnouncementsProvider.overrideWith([](Ref&, const QString& id) -> Task<std::vector<GroupAnnouncement>> {
            GroupAnnouncement a;
            a.content = "hello " + id;
            co_return std::vector<GroupAnnouncement>{a};
        }),
        conversationDetailsProvider.overrideWith([](Ref&, const QString& id) -> Task<ConversationDetails> {
            ConversationDetails d;
            d.id = id;
            // The revision a dismissal is measured against: 1 leaves the banner up, 2 hides it.
            d.announcementRevision = 2;
            co_return d;
        }),
    });
    int rebuilds = 0;
    ProviderSubscription banner =
        scope.listen(groupAnnouncementBannerVisibleProvider("g1"), [&](const bool&) { ++rebuilds; });
    // The overridden sources are coroutines, so the banner turns visible only once they have
    // delivered.
    ASSERT_TRUE(testsupport::spinUntil([&] { return scope.read(groupAnnouncementBannerVisibleProvider("g1")); }));
    // The room's banner and the group's page both dismiss through this one notifier.
    std::shared_ptr<GroupAnnouncementPrefsNotifier> dismissals = scope.read(groupAnnouncementPrefsProvider.notifier);
    dismissals->dismiss("g1", 1);
    EXPECT_TRUE(scope.read(groupAnnouncementBannerVisibleProvider("g1"))) << "dismissed 1 of revision 2";
    // Taken after loading and the first dismissal, so only later notifications can change the
    // count.
    const int before = rebuilds;
    // Revision 9 is above g1's 2, so mixing up the groups would hide this banner.
    dismissals->dismiss("g2", 9);
    EXPECT_EQ(rebuilds, before) << "another group's dismissal does not touch this banner";
    dismissals->dismiss("g1", 2);
    EXPECT_FALSE(scope.read(groupAnnouncementBannerVisibleProvider("g1")));
    // Reads through a new object on the same store, so the value must have been written under user
    // u1, with 2 replacing the earlier 1.
    EXPECT_EQ(SharedPreferencesGroupAnnouncementPrefs(prefs).loadDismissed("u1").value("g1"), 2);
}
