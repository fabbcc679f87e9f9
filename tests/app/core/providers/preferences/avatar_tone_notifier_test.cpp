/*
 * Checks the store of colours sampled from avatar pictures. sampleIfNeeded runs a tone source
 * unless the same address was already sampled or is being sampled for that key, and puts the
 * result into a map of limited size. Changes are written together after a quiet period, and
 * disposal cancels a write still pending. Tests use a virtual clock for that delay and coroutine
 * sources whose calls are counted.
 */
#include "app/core/providers/preferences/avatar_tone_notifier.h"

#include "platform/async/completer.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/providers/preferences/preference_fixture.h"
#include "tests/support/run_task.h"

using testsupport::runTask;

namespace {

struct AvatarToneTest : PreferenceFixture {
    VirtualClock clock;
    // Must be declared after clock: members are built in order and destroyed in reverse, so the
    // clock outlives its use here.
    ScopedClock useClock{clock};

    static AvatarToneNotifier::ToneSource toneOf(std::optional<QColor> tone, int* calls = nullptr)
    {
        return [tone, calls]() -> Task<std::optional<QColor>> {
            // Counted inside the coroutine, so the number tells how often sampling really ran and
            // not how often it was asked for.
            if (calls) ++*calls;
            co_return tone;
        };
    }
    std::optional<QString> storedText() const { return reopened().getString(AvatarToneNotifier::kKey); }
};

TEST_F(AvatarToneTest, StoredMapReadsWholeOrNotAtAll)
{
    // A pair holds the colour and the hash of the address. 4294901760 is 0xFFFF0000, opaque red in
    // ARGB order. A colour of 0 means that no clear tone was found: the entry exists but gives no
    // colour. The hash 5.7 is cut to 5.
    const AvatarToneMap map = AvatarToneNotifier::parseStored(QStringLiteral(R"({"u1": [4294901760, 123], "u2": [0, 5.7]})"));
    ASSERT_EQ(map.keys(), (QList<QString>{"u1", "u2"}));
    EXPECT_EQ(map.color("u1"), QColor(255, 0, 0));
    EXPECT_EQ(map.find("u1")->sourceHash, 123);
    EXPECT_EQ(map.color("u2"), std::nullopt);
    EXPECT_EQ(map.find("u2")->sourceHash, 5);
    // One bad entry discards the whole map, even the well-formed u1 beside the broken u2.
    for (const char* bad : {R"({"u1": [1, 2], "u2": "x"})", R"({"u1": [1]})", "[]", "nope", ""})
        EXPECT_EQ(AvatarToneNotifier::parseStored(QString::fromLatin1(bad)).size(), 0) << bad;
    // Pins the result because hashes are stored and must match in later runs: (97 * 31 + 98) * 31
    // + 99 = 96354.
    EXPECT_EQ(AvatarToneNotifier::stableHash("abc"), 96354);
}

TEST_F(AvatarToneTest, SamplesOncePerAddressAndWritesOnceAfterAQuietPeriod)
{
    ProviderContainer& s = makeScope();
    auto tones = s.read(avatarToneProvider.notifier);
    int calls = 0;
    // Keeps the first sampling open, so that the second request arrives while it is still running.
    Completer<void> decoded;
    auto slow = [&calls, decoded]() -> Task<std::optional<QColor>> {
        ++calls;
        co_await decoded.future();
        co_return QColor(10, 20, 30);
    };
    tones->sampleIfNeeded("u1", "https://a/1.png", slow);
    tones->sampleIfNeeded("u1", "https://a/1.png", slow); // still running
    decoded.complete();
    // The waiting coroutine goes on through the event loop, so the colour is not in the map before
    // this.
    testsupport::processEvents();
    tones->sampleIfNeeded("u1", "https://a/1.png", slow); // same picture
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.read(avatarToneProvider).color("u1"), QColor(10, 20, 30));

    // A picture without a clear tone is remembered too.
    tones->sampleIfNeeded("u2", "https://a/2.png", toneOf(std::nullopt, &calls));
    tones->sampleIfNeeded("u2", "https://a/2.png", toneOf(std::nullopt, &calls));
    EXPECT_EQ(calls, 2);

    // The clock has not moved since the samples, so the delay ends at exactly 2000 ms: nothing is
    // stored at 1999, and both entries are there one step later.
    clock.advance(1999);
    EXPECT_EQ(storedText(), std::nullopt);
    clock.advance(1);
    const AvatarToneMap reread = runTask(AvatarToneNotifier::readInitial(prefs));
    EXPECT_EQ(reread, s.read(avatarToneProvider));

    // Disposal drops a write that has not happened yet.
    tones->sampleIfNeeded("u3", "https://a/3.png", toneOf(QColor(1, 2, 3)));
    scope.reset();
    // Goes well past the 2000 ms delay, so a timer that survived disposal would have written u3 by
    // now.
    clock.advance(5000);
    EXPECT_EQ(runTask(AvatarToneNotifier::readInitial(prefs)).find("u3"), nullptr);
}

TEST_F(AvatarToneTest, UnreadablePixelsLeaveTheMapForALaterTry)
{
    AvatarToneNotifier tones(prefs);
    tones.sampleIfNeeded("u1", "a", []() -> Task<std::optional<QColor>> {
        throw std::runtime_error("bad pixels");
        // Never reached, but co_return makes the lambda a coroutine. The exception then travels
        // inside the task instead of leaving the call that creates it.
        co_return std::nullopt;
    });
    EXPECT_EQ(tones.state().size(), 0);
    int calls = 0;
    // Uses the same address again. It is sampled because the failure left no entry, unlike a
    // picture without a clear tone, which is remembered.
    tones.sampleIfNeeded("u1", "a", toneOf(QColor(9, 9, 9), &calls));
    EXPECT_EQ(calls, 1);
}

TEST_F(AvatarToneTest, EvictionDropsTheLeastRecentlySampledKey)
{
    AvatarToneMap initial;
    // Fills the map exactly to its limit with k0 as the oldest, so the next new key must push one
    // out.
    for (int i = 0; i < AvatarToneNotifier::kMaxTones; ++i)
        initial.putNewest(QString("k%1").arg(i), AvatarTone{1, 0}, AvatarToneNotifier::kMaxTones);
    AvatarToneNotifier tones(prefs, initial);

    // k0 was read first but its picture changed: re-sampled, it becomes the newest.
    tones.sampleIfNeeded("k0", "new-address", toneOf(QColor(1, 1, 1)));
    EXPECT_EQ(tones.state().keys().last(), "k0");
    // With k0 moved to the end, k1 is now the oldest and makes room, which leaves k2 in front.
    tones.sampleIfNeeded("fresh", "x", toneOf(QColor(2, 2, 2)));
    EXPECT_EQ(tones.state().size(), AvatarToneNotifier::kMaxTones);
    EXPECT_NE(tones.state().find("k0"), nullptr);
    EXPECT_EQ(tones.state().find("k1"), nullptr);
    EXPECT_EQ(tones.state().keys().first(), "k2");
}

} // namespace
