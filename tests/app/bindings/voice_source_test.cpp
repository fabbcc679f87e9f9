// Voice clips as the program plays and measures them: the clip is fetched once into the
// opened-file cache and played from the cached file; a clip the cache cannot fetch plays from
// its address; the duration probe reads the cached file too.
#include "app/bindings/media_bindings.h"
#include "app/core/files/open_file_cache.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "tests/support/fake_service/demo_media.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Answers each play at once and keeps what it was asked to open.
class RecordingAudioOutput : public AudioOutput {
public:
    // Reports success without playing, so a test sees which address playback chose: a local file
    // or the service's.
    Task<bool> play(QString url) override
    {
        played.append(url);
        co_return true;
    }
    void stop() override {}

    QStringList played;
};

class VoiceSourceTest : public ::testing::Test {
protected:
    // Serves one clip that exists and one that answers 404, then points the audio cache hook at
    // this scope's file cache.
    VoiceSourceTest()
    {
        fake.route("GET", "/media/clip.wav").reply(FakeResponse::status(200, demoToneWav(400), "audio/wav"));
        fake.route("GET", "/media/gone.wav").reply(FakeResponse::status(404, "gone", "text/plain"));
        bindAudioCache(scope);
    }
    ~VoiceSourceTest() override
    {
        // Both hooks are shared by the whole process and would otherwise still lead to this test's
        // scope.
        audioCacheResolve() = saved;
        MessageNotifier::audioDurationProbe = savedProbe;
    }
    QString at(const char* path) const { return fake.origin() + path; }
    size_t fetches(const char* path) const { return fake.requests("GET", path).size(); }

    // Member initialisers run before the constructor's body, so these hold the hooks as they were
    // before bindAudioCache changed them.
    AudioCacheResolve saved = audioCacheResolve();
    MessageNotifier::AudioDurationProbe savedProbe = MessageNotifier::audioDurationProbe;
    FakeChatService fake;
    TempDir dir;
    // Needs dir and fake, and is itself needed by scope, so the order of these members matters.
    std::shared_ptr<OpenFileCache> cache =
        std::make_shared<OpenFileCache>(OpenFileCacheOptions{.root = dir.file("open_files"), .mediaOrigin = fake.origin()});
    ProviderContainer scope{{openFileCacheProvider.overrideWithValue(cache)}};
    std::shared_ptr<RecordingAudioOutput> output = std::make_shared<RecordingAudioOutput>();
    VoicePlayback playback{output};
};

TEST_F(VoiceSourceTest, AClipPlaysFromItsCachedCopyFetchedOnce)
{
    ASSERT_TRUE(runTask(playback.playAudio(at("/media/clip.wav"), [] {})));
    ASSERT_EQ(output->played.size(), 1);
    // What the output was given must be a file address; its bytes are compared with the served
    // clip below.
    const QUrl played(output->played[0]);
    ASSERT_TRUE(played.isLocalFile()) << played.toString().toStdString();
    QFile copy(played.toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), demoToneWav(400));
    EXPECT_TRUE(cache->isCached(at("/media/clip.wav")));

    ASSERT_TRUE(runTask(playback.playAudio(at("/media/clip.wav"), [] {})));
    EXPECT_EQ(output->played.value(1), output->played[0]);
    EXPECT_EQ(fetches("/media/clip.wav"), 1u) << "played again from the copy";
}

TEST_F(VoiceSourceTest, AClipTheCacheCannotFetchPlaysFromItsAddress)
{
    ASSERT_TRUE(runTask(playback.playAudio(at("/media/gone.wav"), [] {})));
    // The failed fetch is followed by a play from the original address, and the single request
    // shows that the cache did not try twice.
    EXPECT_EQ(output->played, QStringList{at("/media/gone.wav")});
    EXPECT_EQ(fetches("/media/gone.wav"), 1u);
}

TEST_F(VoiceSourceTest, AClipStoppedWhileItIsFetchedNeverStarts)
{
    // Holds the service's answer back until the test completes it, which leaves time to stop the
    // clip in mid-fetch.
    auto release = std::make_shared<Completer<void>>();
    fake.route("GET", "/media/slow.wav").handleAsync([release](RecordedRequest) -> Task<FakeResponse> {
        co_await release->future();
        co_return FakeResponse::status(200, demoToneWav(200), "audio/wav");
    });
    int completed = 0;
    // Empty while playAudio is still waiting, then its result. It is shared because the running
    // coroutine and the test both use it.
    auto starting = std::make_shared<std::optional<bool>>();
    // Everything is passed as an argument, not captured: the lambda object is gone after this
    // statement, while the coroutine's parameters live on in its frame.
    fireAndForget("test.play", [](VoicePlayback& p, QString url, std::function<void()> done,
                                  std::shared_ptr<std::optional<bool>> out) -> Task<void> {
        *out = co_await p.playAudio(url, std::move(done));
    }(playback, at("/media/slow.wav"), [&completed] { ++completed; }, starting));
    // The request must have reached the service first, or the stop would come before the fetch.
    ASSERT_TRUE(spinUntil([&] { return fetches("/media/slow.wav") == 1u; }));
    playback.stopAudio();
    // Stopping calls the completion callback at once, without waiting for the fetch.
    EXPECT_EQ(completed, 1);
    release->complete();
    ASSERT_TRUE(spinUntil([&] { return starting->has_value(); }));
    EXPECT_FALSE(**starting);
    EXPECT_TRUE(output->played.isEmpty());
    // Still one: the fetch that ends later must not report completion a second time.
    EXPECT_EQ(completed, 1);
}

TEST_F(VoiceSourceTest, TheDurationProbeReadsTheCachedCopy)
{
    // Installs the program's own duration probe; the destructor puts the earlier one back.
    installMediaBindings();
    const std::optional<int64_t> ms = runTask(MessageNotifier::audioDurationProbe(at("/media/clip.wav")));
    EXPECT_EQ(fetches("/media/clip.wav"), 1u);
    EXPECT_TRUE(cache->isCached(at("/media/clip.wav")));
    // Fetching and caching are checked everywhere, but the duration only where an audio backend
    // can read it.
    if (audioBackendAvailable()()) {
        ASSERT_TRUE(ms);
        // The clip was made 400 ms long; a result between 350 and 450 passes.
        EXPECT_NEAR(double(*ms), 400.0, 50.0);
    }
}

} // namespace
