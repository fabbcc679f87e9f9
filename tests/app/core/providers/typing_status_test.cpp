/*
 * Feeds typing frames to the notifier and checks who counts as typing as virtual time moves on. An
 * entry is keyed by chat and user and has an expiry time; a timer clears it from the published
 * state slightly after that. Readers therefore pass the current time to typingUsersIn, which
 * leaves out expired entries that are still published.
 */
#include "app/core/providers/typing_status_provider.h"

#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

namespace {

class TypingTest : public ::testing::Test {
protected:
    // An empty chat or user leaves that field unset, and a discarded value leaves out is_typing. A
    // null is kept as an explicit null in the payload.
    Envelope frame(const QString& chat, const QString& user, Json isTyping)
    {
        Envelope e;
        e.event = "typing.update";
        if (!chat.isEmpty()) e.chatId = chat;
        if (!user.isEmpty()) e.sender = Sender{.id = user};
        if (!isTyping.is_discarded()) e.payload["is_typing"] = isTyping;
        return e;
    }
    TypingNotifier& typing() { return *scope.read(typingStatusProvider.notifier); }
    QMap<QString, int64_t> published() { return scope.read(typingStatusProvider).expiries; }

    VirtualClock clock{1'000'000};
    ScopedClock use{clock};
    ProviderContainer scope;
};

TEST_F(TypingTest, EntryCountsForSixSecondsAndLeavesTheStateFiftyMillisecondsLater)
{
    const int64_t t = clock.nowMs();
    typing().apply(frame("c1", "u1", true));
    EXPECT_EQ(published().value("c1::u1"), t + 6000);
    // The expiry itself is exclusive: at 5999 ms the user still counts, at 6000 ms no longer.
    EXPECT_EQ(typingUsersIn(scope.read(typingStatusProvider), "c1", t + 5999), QStringList{"u1"});
    EXPECT_TRUE(typingUsersIn(scope.read(typingStatusProvider), "c1", t + 6000).isEmpty());

    // Removal is due at 6000 + 50 = 6050 ms, so the entry is still there at 6049.
    clock.advance(6049);
    EXPECT_TRUE(published().contains("c1::u1"));
    clock.advance(1);
    EXPECT_TRUE(published().isEmpty());
    // With no entry left the notifier must not arm another timer.
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(TypingTest, FurtherSignalsExtendAndAStopRemovesAtOnce)
{
    const int64_t t = clock.nowMs();
    typing().apply(frame("c1", "u1", true));
    clock.advance(4000);
    typing().apply(frame("c1", "u1", true));
    typing().apply(frame("c1", "u2", true));
    // The second signal came at 4000 ms, so the expiry moves to 4000 + 6000 = 10000.
    EXPECT_EQ(published().value("c1::u1"), t + 10000);
    clock.advance(1000);
    typing().apply(frame("c1", "u2", false));
    EXPECT_EQ(published().keys(), QStringList{"c1::u1"});
    // Reaches 4000 + 1000 + 5050 = 10050 ms, exactly the extended expiry plus 50.
    clock.advance(5050);
    EXPECT_TRUE(published().isEmpty());
}

TEST_F(TypingTest, UsersExpireIndependentlyAndChatsDoNotMix)
{
    typing().apply(frame("c1", "u1", true));
    clock.advance(2000);
    typing().apply(frame("c1", "u2", true));
    // The id c10 begins with c1, so a lookup that compared bare prefixes would wrongly list u3 in
    // c1.
    typing().apply(frame("c10", "u3", true));
    EXPECT_EQ(typingUsersIn(scope.read(typingStatusProvider), "c1", clock.nowMs()), (QStringList{"u1", "u2"}));
    // Now at 6050 ms: u1 is cleared, while u2, who started at 2000, lasts until 8000.
    clock.advance(4050);
    EXPECT_EQ(typingUsersIn(scope.read(typingStatusProvider), "c1", clock.nowMs()), QStringList{"u2"});
    EXPECT_TRUE(published().contains("c1::u2"));
}

TEST_F(TypingTest, FramesWithoutChatOrSenderAreIgnoredAndNullMeansStopped)
{
    int changes = 0;
    ProviderSubscription sub = scope.listen(typingStatusProvider, [&](const TypingState&) { ++changes; });
    typing().apply(frame("", "u1", true));
    typing().apply(frame("c1", "", true));
    EXPECT_EQ(changes, 0);
    typing().apply(frame("c1", "u1", nullptr));
    EXPECT_EQ(changes, 1); // published even though nothing changed
    EXPECT_TRUE(published().isEmpty());
    // A value that is neither a boolean nor null is rejected by throwing, not read as true.
    EXPECT_THROW(typing().apply(frame("c1", "u1", "yes")), json::JsonTypeError);
}

} // namespace
