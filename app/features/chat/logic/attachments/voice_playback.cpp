/*
 * Plays voice clips through one shared output and keeps the state shown for each clip. VoiceClips
 * handles the toggle and calls VoicePlayback, which finds the clip's source and starts the output;
 * position and end signals travel back the same way. Starting is asynchronous, so a generation
 * number and weak pointers are checked after waits to catch a clip that was stopped or replaced,
 * or an owner that is gone. probeAudioDurationMs stands apart and reads a length with a muted
 * player of its own.
 */
#include "app/features/chat/logic/attachments/voice_playback.h"

#include "platform/async/completer.h"
#include "platform/async/next_turn.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include "platform/media/media_player.h"

#include <QUrl>

#include <algorithm>

namespace {

constexpr Logger kVoicePlaybackLog{"voice"};

} // namespace

struct QtAudioOutput::Impl {
    // Created on the first play and reused for later clips.
    std::unique_ptr<MediaPlayer> player;
    // Set while a start waits for its answer; player callbacks read it to tell a failed start from
    // a clip breaking off later.
    std::shared_ptr<Completer<bool>> pending;
};

QtAudioOutput::QtAudioOutput() : impl_(std::make_unique<Impl>()) {}

QtAudioOutput::~QtAudioOutput() = default;

bool QtAudioOutput::ensurePlayer()
{
    if (impl_->player) return true;
    auto pendingFails = [this] {
        if (impl_->pending) impl_->pending->complete(false);
    };
    impl_->player = MediaPlayer::create({
        .position = [this](qint64 ms) { emit positionChanged(ms); },
        .playing = [this] { if (impl_->pending) impl_->pending->complete(true); },
        .ended = [this] { emit ended(); },
        .invalid = pendingFails,
        .error =
            [this](const QString& text) {
                kVoicePlaybackLog.w("cannot play the clip", text.toStdString());
                // During a start the error answers the waiting play with false; after it, the clip
                // counts as ended, so its completion callback still runs.
                if (impl_->pending) impl_->pending->complete(false);
                else emit ended();
            },
    });
    return impl_->player != nullptr;
}

Task<bool> QtAudioOutput::play(QString url)
{
    if (!audioBackendAvailable()()) {
        kVoicePlaybackLog.w("no audio back end: the GStreamer playback plugins are missing");
        co_return false;
    }
    if (!ensurePlayer()) co_return false;
    auto pending = std::make_shared<Completer<bool>>();
    impl_->pending = pending;
    impl_->player->setSource(QUrl(url));
    impl_->player->play();
    const bool ok = co_await pending->future();
    // A newer play may have put its own completer here by the time this one resumes; the
    // comparison keeps that one from being cleared.
    if (impl_->pending == pending) impl_->pending.reset();
    co_return ok;
}

void QtAudioOutput::stop()
{
    // A play still waiting for its start is answered with false, since the stopped player may
    // never report one.
    if (impl_->pending) impl_->pending->complete(false);
    if (impl_->player) impl_->player->stop();
}

Task<std::optional<int64_t>> probeAudioDurationMs(QString url)
{
    if (!audioBackendAvailable()()) co_return std::nullopt;
    auto done = std::make_shared<Completer<std::optional<int64_t>>>();
    auto none = [done] { done->complete(std::nullopt); };
    auto known = [done](qint64 ms) {
        // A length of zero or less is no answer; the wait goes on until a real length, an error or
        // the time limit.
        if (ms > 0) done->complete(std::optional<int64_t>(ms));
    };
    // Filled in once the player exists: the loaded status reads the length from it.
    auto player = std::make_shared<std::unique_ptr<MediaPlayer>>();
    *player = MediaPlayer::create({
        .duration = known,
        .loaded = [known, p = std::weak_ptr(player)] { if (auto held = p.lock(); held && *held) known((*held)->duration()); },
        .invalid = none,
        .error = [none](const QString&) { none(); },
    });
    if (!*player) co_return std::nullopt;
    // Without an output the back end leaves the clip's audio unlinked and fails with a stream
    // error before it knows the length; muted, nothing is heard while it reads.
    (*player)->setMuted(true);
    // Ends the wait with no length after three seconds if the player reports nothing.
    TimerHandle limit = Clock::current().schedule(3000, none);
    (*player)->setSource(QUrl(url));
    const std::optional<int64_t> ms = co_await done->future();
    // The answer comes from inside one of the player's signals, which the back end goes on
    // emitting after it: the player is emptied and let go a turn later, never from within them.
    co_await nextEventLoopTurn();
    (*player)->setSource(QUrl());
    co_return ms;
}

AudioCacheResolve& audioCacheResolve()
{
    static AudioCacheResolve resolve;
    return resolve;
}

// Gives a local file URL when the resolver delivers a path. With no resolver, an empty path or an
// exception, the clip's own address is returned, so a failing cache does not prevent playback.
Task<QString> audioSourceFor(QString url)
{
    // Copied: a resolver replaced meanwhile must not vanish under the running fetch.
    const AudioCacheResolve resolve = audioCacheResolve();
    if (!resolve) co_return url;
    try {
        Task<QString> fetching = resolve(url);
        const QString path = co_await std::move(fetching);
        if (!path.isEmpty()) co_return QUrl::fromLocalFile(path).toString();
    } catch (...) {
        kVoicePlaybackLog.w("the clip is played from its address", std::current_exception());
    }
    co_return url;
}

VoicePlayback::VoicePlayback(std::shared_ptr<AudioOutput> output) : output_(std::move(output))
{
    connect(output_.get(), &AudioOutput::positionChanged, this, &VoicePlayback::positionChanged);
    connect(output_.get(), &AudioOutput::ended, this, [this] { finishCurrent(); });
}

VoicePlayback::~VoicePlayback() = default;

void VoicePlayback::finishCurrent()
{
    // The callback is taken out before it runs, so a second end signal cannot run it again and a
    // callback that starts another clip does not have its new one wiped.
    std::function<void()> done = std::exchange(onComplete_, nullptr);
    if (done) done();
}

Task<bool> VoicePlayback::playAudio(QString url, std::function<void()> onComplete)
{
    // The previous clip's callback must run before it is overwritten below, or its owner would go
    // on showing it as playing.
    if (onComplete_) {
        output_->stop();
        finishCurrent();
    }
    // Each call takes a number: if clip A got 1 and clip B then made it 2, A finds 1 != 2 when it
    // resumes and returns false without starting.
    const int generation = ++generation_;
    onComplete_ = std::move(onComplete);
    QPointer<VoicePlayback> self(this);
    Task<QString> resolving = audioSourceFor(url);
    const QString source = co_await std::move(resolving);
    // Stopped or replaced while the clip was fetched: it must not start.
    if (!self || generation != generation_) co_return false;
    const bool ok = co_await output_->play(source);
    if (!self) co_return false;
    // A failure finishes only its own clip; if a newer one has taken over, the stored callback
    // belongs to that one.
    if (!ok && generation == generation_) {
        kVoicePlaybackLog.w("the clip could not start");
        finishCurrent();
    }
    co_return ok && generation == generation_;
}

void VoicePlayback::stopAudio()
{
    // Raised before the output stops, so a playAudio woken by the stop sees that it is outdated
    // and leaves the callback to this method.
    ++generation_;
    output_->stop();
    finishCurrent();
}

VoiceClips::VoiceClips(VoicePlayback& playback) : playback_(playback)
{
    connect(&playback_, &VoicePlayback::positionChanged, this, [this](qint64 ms) {
        if (following_.isEmpty()) return;
        auto it = states_.find(following_);
        // Progress needs a known length: 1500 ms of 6000 gives 0.25. The clamp holds it at 1.0
        // when the position runs past the stated length.
        const int64_t duration = durations_.value(following_, 0);
        if (it == states_.end() || !it->playing || duration <= 0) return;
        it->progress = std::clamp(static_cast<double>(ms) / static_cast<double>(duration), 0.0, 1.0);
        emit changed(following_);
    });
}

VoiceClips::~VoiceClips() = default;

std::optional<QString> VoiceClips::activeKey() const
{
    for (auto it = states_.constBegin(); it != states_.constEnd(); ++it)
        if (it->playing || it->starting) return it.key();
    return std::nullopt;
}

void VoiceClips::reset(const QString& key)
{
    spinnerTimers_.erase(key);
    if (following_ == key) following_.clear();
    // Removed before the signal, so a listener that looks the clip up finds it idle.
    states_.remove(key);
    emit changed(key);
}

void VoiceClips::toggle(const QString& key, const QString& url, std::optional<int64_t> durationMs)
{
    if (url.isEmpty()) return;
    const VoiceClipState current = states_.value(key);
    // A second press during the start cancels it, just as one during playback stops it.
    if (current.playing || current.starting) {
        playback_.stopAudio();
        reset(key);
        return;
    }
    durations_.insert(key, durationMs.value_or(0));
    fireAndForget("voice.play", start(key, url));
}

Task<void> VoiceClips::start(QString key, QString url)
{
    states_[key] = VoiceClipState{.starting = true};
    emit changed(key);
    QPointer<VoiceClips> self(this);
    // The spinner shows only if the start takes longer than 200 ms, so quick starts do not flash
    // it.
    spinnerTimers_[key] = Clock::current().schedule(200, [self, key] {
        if (!self) return;
        auto it = self->states_.find(key);
        if (it == self->states_.end() || !it->starting) return;
        it->spinner = true;
        emit self->changed(key);
    });
    // The playback object holds this callback and may outlive the clips, hence the weak pointer.
    std::function<void()> onComplete = [self, key] {
        if (self) self->reset(key);
    };
    const bool ok = co_await playback_.playAudio(url, std::move(onComplete));
    if (!self) co_return;
    spinnerTimers_.erase(key);
    auto it = states_.find(key);
    if (it == states_.end() || !it->starting) co_return; // stopped or replaced meanwhile
    if (!ok) {
        reset(key);
        co_return;
    }
    it->starting = false;
    it->spinner = false;
    it->playing = true;
    // Without a known length the progress stays empty, and the position handler leaves it so.
    it->progress = durations_.value(key, 0) >= 1 ? std::optional<double>(0.0) : std::nullopt;
    // Set only once the clip plays; from here on, position signals are credited to this key.
    following_ = key;
    emit changed(key);
}
