// A new device's first sign-in while the service keeps a backlog for it: within the session,
// without a restart, every conversation shows its last message and count and the service keeps
// nothing more for the device. Each case runs in a child session of its own.
#include "tests/app/root/program_fixture.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/network/device_id.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/text/message_preview.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/transcript/transcript_rows.h"
#include "app/features/chat/presentation/chat_list_rows.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "platform/prefs/preference_store.h"
#include "tests/support/run_task.h"

#include <map>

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
    // Several hundred messages wait for the new device, most of them in one room.
    service = std::make_unique<LocalChatService>(fake, LocalServiceOptions{.demo = true, .roomOlderMessages = 400});
    startProgram();
    signIn(kDemoPhoneB);
    const QString me = scope().read(authUserIdProvider);
    ASSERT_FALSE(me.isEmpty());
    ASSERT_TRUE(settleUntil([&] { return service->isConnected(me, deviceId()); }));
    // Several hundred messages are stored and acknowledged: real work, slow on a busy machine.
    ASSERT_TRUE(settleUntil([&] { return service->offlineCount(me, deviceId()) == 0; }, 60'000, 120'000))
        << service->offlineCount(me, deviceId()) << " frames still kept for the device";
    const auto stored = storedByChat();
    size_t total = 0;
    for (const auto& [chat, ids] : stored) {
        total += ids.size();
        for (const auto& [id, copies] : ids) EXPECT_EQ(copies, 1) << id.toStdString();
    }
    EXPECT_GE(total, 430u) << "the demo keeps about 435 messages for a new device";

    // Every conversation of the list shows its newest stored message and what is unread.
    QString busiest;
    ASSERT_TRUE(settleUntil([&] {
        const ChatListState list = scope().read(chatListProvider);
        if (list.items.isEmpty()) return false;
        for (const Chat& chat : list.items) {
            const auto found = stored.find(chat.id);
            if (found == stored.end()) return false;
            const auto newest = runTask(ChatMessageRepository(*database()).latestMessage(chat.id));
            if (!newest || chat.lastMessagePreview.isEmpty() || chat.unreadCount <= 0) return false;
            if (chat.lastMessagePreview != previewForMessage(newest->fragments, newest->metadata ? &*newest->metadata : nullptr))
                return false;
            if (busiest.isEmpty() || found->second.size() > stored.at(busiest).size()) busiest = chat.id;
        }
        return true;
    })) << "a conversation of the list shows no last message or count";

    // Opened with a click on its row in the list, its room holds every stored message, ends with
    // the newest and, never read here, shows its oldest message from others under the unread
    // divider.
    const auto newest = runTask(ChatMessageRepository(*database()).latestMessage(busiest));
    ASSERT_TRUE(newest);
    const QString newestRow = msgRowKeyId(*newest);
    // One click, then a wait: a click on every turn of the wait opened the room again after it
    // was found, and the page held here could be replaced by a later one.
    ASSERT_TRUE(settleUntil([&] {
        return clickChatListRow([&](const ChatListRow& row) { return row.kind == ChatListRow::Kind::chat && row.id == busiest; });
    }));
    const auto room = [&]() -> ChatRoomPage* {
        ChatRoomPage* page = visible<ChatRoomPage>();
        return page && page->args().sessionId == busiest ? page : nullptr;
    };
    ASSERT_TRUE(settleUntil([&] { return room() != nullptr; })) << "the busiest conversation did not open from its row";
    std::string seen;
    EXPECT_TRUE(settleUntil([&] {
        const QList<Message> items = scope().read(messageProvider(busiest)).items;
        const Message* firstUnread = nullptr;
        for (const Message& m : items)
            if (m.senderId != me && (!firstUnread || m.emittedAt < firstUnread->emittedAt)) firstUnread = &m;
        const QString unreadRow = firstUnread ? msgRowKeyId(*firstUnread) : QString();
        ChatRoomPage* page = room();
        const TranscriptView* view = page ? page->view() : nullptr;
        const qsizetype rows = view ? view->rows().messages.size() : 0;
        const QString last = rows > 0 ? msgRowKeyId(view->rows().messages.back()) : QString();
        const QString divider = view ? view->unreadDividerRow() : QString();
        const double shown = view && !unreadRow.isEmpty() ? view->visibleFraction(unreadRow) : 0;
        seen = std::to_string(items.size()) + " in the room, " + std::to_string(rows) + " rows, the last " +
               last.toStdString() + ", the divider at " + divider.toStdString() + " (" + std::to_string(shown) +
               " of the first unread " + unreadRow.toStdString() + " in view)";
        return size_t(items.size()) == stored.at(busiest).size() && last == newestRow && !unreadRow.isEmpty() &&
               divider == unreadRow && shown > 0;
    }, 60'000)) << "the room does not show the messages stored for it: " << seen << "; stored "
        << stored.at(busiest).size() << ", the newest " << newestRow.toStdString();
}

} // namespace
