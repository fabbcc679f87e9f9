// The voice clips' state over a scripted audio output on the virtual clock: the spinner only
// after 200 ms, one clip at a time with the first's completion once, progress by position, an
// unplayable clip back to idle, and playback that outlives the bubble.
#include "app/features/chat/logic/attachments/voice_playback.h"

#include "platform/async/completer.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/demo_media.h"
#include "tests/support/run_task.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

class ScriptedAudioOutput : public AudioOutput {
public:
    Task<bool> play(QString url) override
    {
        played.append(url);
        pending = std::make_shared<Completer<bool>>();
        auto p = pending;
        co_return co_await p->future();
    }
    void stop() override
    {
        ++stops;
        if (pending) pending->complete(false);
    }
    void answer(bool ok) { pending->complete(ok); }
    void position(qint64 ms) { emit positionChanged(ms); }
    void end() { emit ended(); }

    QStringList played;
    int stops = 0;
    std::shared_ptr<Completer<bool>> pending;
};

struct VoiceClipsFixture : ::testing::Test {
    VirtualClock clock;
    ScopedClock use{clock};
    std::shared_ptr<ScriptedAudioOutput> output = std::make_shared<ScriptedAudioOutput>();
    VoicePlayback playback{output};
    VoiceClips clips{playback};
};

TEST_F(VoiceClipsFixture, SpinnerOnlyAfter200msThenPlayingWithProgress)
{
    clips.toggle("a", "http://127.0.0.1/a.wav", 4000);
    EXPECT_TRUE(clips.state("a").starting);
    clock.advance(199);
    EXPECT_FALSE(clips.state("a").spinner);
    clock.advance(1);
    EXPECT_TRUE(clips.state("a").spinner);
    output->answer(true);
    testsupport::processEvents();
    EXPECT_TRUE(clips.state("a").playing);
    EXPECT_FALSE(clips.state("a").spinner);
    EXPECT_EQ(clips.state("a").progress, 0.0);
    output->position(2000);
    EXPECT_EQ(clips.state("a").progress, 0.5);
    output->end();
    EXPECT_FALSE(clips.state("a").playing);
    EXPECT_FALSE(clips.activeKey());
}

TEST_F(VoiceClipsFixture, AFastStartNeverShowsTheSpinner)
{
    clips.toggle("a", "u", 1000);
    output->answer(true);
    testsupport::processEvents();
    clock.advance(500);
    EXPECT_FALSE(clips.state("a").spinner);
    EXPECT_TRUE(clips.state("a").playing);
}

TEST_F(VoiceClipsFixture, StartingASecondClipReturnsTheFirstToIdleOnce)
{
    int firstDone = 0;
    QObject::connect(&clips, &VoiceClips::changed, [&](const QString& key) {
        if (key == "a" && !clips.state("a").playing && !clips.state("a").starting) ++firstDone;
    });
    clips.toggle("a", "ua", 1000);
    output->answer(true);
    testsupport::processEvents();
    firstDone = 0;
    clips.toggle("b", "ub", 1000);
    EXPECT_EQ(firstDone, 1);
    EXPECT_FALSE(clips.state("a").playing);
    output->answer(true);
    testsupport::processEvents();
    EXPECT_TRUE(clips.state("b").playing);
    output->position(500); // b's position is not a's
    EXPECT_FALSE(clips.state("a").progress);
    EXPECT_EQ(clips.state("b").progress, 0.5);
    EXPECT_EQ(firstDone, 1);
}

TEST_F(VoiceClipsFixture, AnUnplayableClipReturnsToIdle)
{
    clips.toggle("a", "broken", 1000);
    output->answer(false);
    testsupport::processEvents();
    EXPECT_FALSE(clips.state("a").playing);
    EXPECT_FALSE(clips.state("a").starting);
    clips.toggle("e", "", 1000); // not uploaded yet: nothing
    EXPECT_EQ(output->played.size(), 1);
}

TEST_F(VoiceClipsFixture, TappingAgainStopsAndAClipWithoutLengthLightsEveryBar)
{
    clips.toggle("a", "u", std::nullopt);
    output->answer(true);
    testsupport::processEvents();
    EXPECT_TRUE(clips.state("a").playing);
    EXPECT_FALSE(clips.state("a").progress);
    output->position(300);
    EXPECT_FALSE(clips.state("a").progress);
    clips.toggle("a", "u", std::nullopt);
    EXPECT_FALSE(clips.state("a").playing);
    EXPECT_GE(output->stops, 1);
}

} // namespace

namespace {

// Without the back end's plugins nothing is played or probed (the back end would abort).
TEST(QtAudioOutputTest, WithoutTheBackEndClipsNeitherPlayNorProbe)
{
    AudioBackendCheck previous = audioBackendAvailable();
    audioBackendAvailable() = [] { return false; };
    QtAudioOutput output;
    EXPECT_FALSE(testsupport::runTask(output.play("http://127.0.0.1:1/a.wav")));
    EXPECT_FALSE(testsupport::runTask(probeAudioDurationMs("http://127.0.0.1:1/a.wav")));
    audioBackendAvailable() = previous;
}

// The length is read from the player's own signals: the probe ends, and lets its player go,
// without tearing the player down from inside them.
TEST(QtAudioOutputTest, AProbeReadsTheLengthAndOutlivesThePlayersSignals)
{
    if (!audioBackendAvailable()()) GTEST_SKIP() << "no GStreamer playback plugins";
    QTemporaryDir dir;
    QFile file(dir.filePath("clip.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testsupport::demoToneWav(1000));
    file.close();
    for (int round = 0; round < 3; ++round) {
        const std::optional<int64_t> ms = testsupport::runTask(probeAudioDurationMs(QUrl::fromLocalFile(file.fileName()).toString()));
        ASSERT_TRUE(ms.has_value());
        EXPECT_NEAR(double(*ms), 1000.0, 50.0);
        testsupport::processEvents();
    }
}

} // namespace

namespace {

// A clip plays to its end through the media plug-in, which this program does not link: the
// player comes from the plug-in loaded at the first play.
TEST(QtAudioOutputTest, AClipPlaysToItsEndThroughTheMediaPlugIn)
{
    if (!audioBackendAvailable()()) GTEST_SKIP() << "no GStreamer playback plugins";
    QTemporaryDir dir;
    QFile file(dir.filePath("clip.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(testsupport::demoToneWav(300));
    file.close();
    QtAudioOutput output;
    bool ended = false;
    QObject::connect(&output, &AudioOutput::ended, [&] { ended = true; });
    ASSERT_TRUE(testsupport::runTask(output.play(QUrl::fromLocalFile(file.fileName()).toString())));
    EXPECT_TRUE(testsupport::spinUntil([&] { return ended; }, 20'000));
}

} // namespace
