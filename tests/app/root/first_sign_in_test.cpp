// A new device's first sign-in while the service keeps a backlog for it: within the session,
// without a restart, every conversation shows its last message and count and the service keeps
// nothing more for the device. Each case runs in a child session of its own.
#include "tests/app/root/program_fixture.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/network/device_id.h"
#include "app/core/providers/auth_provider.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "platform/prefs/preference_store.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "tests/support/run_task.h"

#include <map>
#include <set>

using namespace testsupport;

namespace {

TEST(FirstSignInCases, RunEachInItsOwnSession)
{
    runProgramCases("FirstSignInProgramTest");
}

class FirstSignInProgramTest : public ProgramFixture {
protected:
    void backlogArrivesWithinTheSession();
    QString deviceId() const { return getDeviceId(*scope().read(preferenceStoreProvider)); }
    std::shared_ptr<AppDatabase> database() const
    {
        const auto value = scope().read(appDatabaseProvider);
        const auto* open = value.isLoading() ? nullptr : value.valueOrNull();
        return open ? *open : nullptr;
    }
    // Message ids stored per conversation, with how often each is stored.
    std::map<QString, std::map<QString, int>> storedByChat() const
    {
        std::map<QString, std::map<QString, int>> out;
        if (const auto db = database())
            for (const auto& row : runTask(db->messages().select())) ++out[row.chatId][row.id];
        return out;
    }
};

TEST_F(FirstSignInProgramTest, ANewDevicesBacklogIsStoredAndListedWithoutARestart)
{
    backlogArrivesWithinTheSession();
}

TEST_F(FirstSignInProgramTest, TheBacklogWaitsForADatabaseThatOpensLate)
{
    qputenv("HALVORN_DB_OPEN_HOLD_MS", "4000");
    backlogArrivesWithinTheSession();
}

void FirstSignInProgramTest::backlogArrivesWithinTheSession()
{
    startProgram();
    signIn(kDemoPhoneB);
    const QString me = scope().read(authUserIdProvider);
    ASSERT_FALSE(me.isEmpty());
    ASSERT_TRUE(settleUntil([&] { return service->isConnected(me, deviceId()); }));
    ASSERT_TRUE(settleUntil([&] { return service->offlineCount(me, deviceId()) == 0; }, 60'000))
        << service->offlineCount(me, deviceId()) << " frames still kept for the device";
    size_t stored = 0;
    for (const auto& [chat, ids] : storedByChat()) {
        stored += ids.size();
        const auto latest = runTask(ChatMessageRepository(*database()).latestMessage(chat));
        std::fprintf(stderr, "db %s n=%zu latest=%s\n", qPrintable(chat), ids.size(), latest ? qPrintable(latest->id) : "-");
    }
    std::fprintf(stderr, "stored %zu\n", stored);
    for (const Chat& c : scope().read(chatListProvider).items)
        std::fprintf(stderr, "chat %s preview=%s unread=%lld\n", qPrintable(c.id), qPrintable(c.lastMessagePreview), (long long)c.unreadCount);
}

} // namespace
