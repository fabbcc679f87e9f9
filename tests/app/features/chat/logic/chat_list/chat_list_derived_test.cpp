/*
 * Checks two kinds of value derived from the conversation list's state: the unread badge with the
 * set of blocked conversations, and the progress of zipping a folder in the composer. The badge
 * tests vary the hidden, muted and blocked sets over the same rows. The zip test goes through a
 * provider's notifier, where a report counts only if its cancel token is the one in the current
 * state.
 */
#include "app/features/chat/logic/chat_list/chat_list_derived.h"
#include "app/features/chat/logic/chat_list/chat_room_state_providers.h"

#include <gtest/gtest.h>

namespace {

// An empty peer id leaves the peer unset, as for the group row, so there is no one to match
// against the blocked set.
Chat row(const QString& id, int64_t unread, const QString& peer = {}, const QString& type = "direct")
{
    Chat chat;
    chat.id = id;
    chat.type = type;
    chat.unreadCount = unread;
    if (!peer.isEmpty()) chat.peer = ChatPeer{.id = peer, .nickname = {}, .avatarUrl = std::nullopt};
    return chat;
}

TEST(ChatListBadge, HiddenMutedAndBlockedPeersNeverCount)
{
    const ChatListState state = ChatListState().copyWith({
        .items = QList<Chat>{row("plain", 2, "p1"), row("muted", 5, "p2"), row("hidden", 3, "p3"),
                             row("blocked", 7, "bad"), row("group", 4, {}, "group"), row("read", 0, "p4")},
        .hiddenIds = ChatIdSet{"hidden"},
        .mutedIds = ChatIdSet{"muted"},
    });
    const QSet<QString> blocked{"bad"};
    EXPECT_EQ(unreadBadgeTotal(state, blocked), 2 + 4);
    EXPECT_EQ(blockedChatIds(state, blocked), QSet<QString>({"blocked"}));
    EXPECT_TRUE(blockedChatIds(state, {}).isEmpty());
    EXPECT_EQ(unreadBadgeTotal(state, {}), 2 + 4 + 7);
    // Unmuting adds the muted conversation's count.
    EXPECT_EQ(unreadBadgeTotal(state.copyWith({.mutedIds = ChatIdSet{}}), blocked), 2 + 4 + 5);
}

TEST(ComposerZipProgressValue, FractionAndReportsOfAReplacedFolder)
{
    auto first = std::make_shared<ZipCancelToken>();
    auto second = std::make_shared<ZipCancelToken>();
    ComposerZipProgress p{.folderName = "a", .cancelToken = first};
    EXPECT_FALSE(p.fraction());
    EXPECT_FALSE(p.copyWith(1, 0).fraction());
    // Five of four is capped at 1.0, while a total of 0 above gives no fraction.
    EXPECT_EQ(p.copyWith(5, 4).fraction(), 1.0);
    EXPECT_EQ(p.copyWith(1, 4).fraction(), 0.25);

    ProviderContainer scope;
    auto progress = scope.read(chatComposerZipProgressProvider("c1").notifier);
    progress->setState(p);
    applyZipProgress(*progress, first, 2, 10);
    EXPECT_EQ(progress->state()->done, 2);
    progress->setState(ComposerZipProgress{.folderName = "b", .position = 2, .batchSize = 2, .cancelToken = second});
    // The first folder's token no longer matches, so its 9 of 10 must not touch the second
    // folder's count.
    applyZipProgress(*progress, first, 9, 10);
    EXPECT_EQ(progress->state()->folderName, "b");
    EXPECT_EQ(progress->state()->done, 0);
}

} // namespace
