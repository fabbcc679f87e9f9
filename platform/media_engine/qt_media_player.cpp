// The media plug-in: Qt Multimedia's player and audio output behind MediaPlayer.
#include "platform/media/media_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <memory>

namespace {

// Translates the signals of a QMediaPlayer into the optional Listener callbacks. The connections
// name no receiver object, so each callback runs directly inside the emitting call, and each is
// tested first because an empty std::function throws when called.
class QtMediaPlayer final : public MediaPlayer {
public:
    explicit QtMediaPlayer(Listener listener) : listener_(std::move(listener))
    {
        player_.setAudioOutput(&audio_);
        QObject::connect(&player_, &QMediaPlayer::positionChanged, [this](qint64 ms) {
            if (listener_.position) listener_.position(ms);
        });
        QObject::connect(&player_, &QMediaPlayer::durationChanged, [this](qint64 ms) {
            if (listener_.duration) listener_.duration(ms);
        });
        QObject::connect(&player_, &QMediaPlayer::playbackStateChanged, [this](QMediaPlayer::PlaybackState s) {
            // Only the change into playing is passed on; a pause or stop reaches no callback from
            // here.
            if (s == QMediaPlayer::PlayingState && listener_.playing) listener_.playing();
        });
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, [this](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::LoadedMedia && listener_.loaded) listener_.loaded();
            if (s == QMediaPlayer::EndOfMedia && listener_.ended) listener_.ended();
            if (s == QMediaPlayer::InvalidMedia && listener_.invalid) listener_.invalid();
        });
        QObject::connect(&player_, &QMediaPlayer::errorOccurred, [this](QMediaPlayer::Error, const QString& text) {
            if (listener_.error) listener_.error(text);
        });
    }
    // The lambdas capture this, so they are cut off before the members go; a signal emitted while
    // the player is torn down then reaches no listener.
    ~QtMediaPlayer() override { QObject::disconnect(&player_, nullptr, nullptr, nullptr); }

    void setMuted(bool muted) override { audio_.setMuted(muted); }
    void setSource(const QUrl& url) override { player_.setSource(url); }
    void play() override { player_.play(); }
    void stop() override { player_.stop(); }
    qint64 duration() const override { return player_.duration(); }

private:
    Listener listener_;
    QAudioOutput audio_;
    // Declared last so that it is destroyed first, while the audio output it points to still
    // exists.
    QMediaPlayer player_;
};

} // namespace

// C linkage keeps the exported name unmangled, so it can be looked up as a plain string. The
// listener is copied, so the pointer need only be valid during the call; the caller owns the
// returned player.
extern "C" Q_DECL_EXPORT MediaPlayer* halvorn_media_player_create(const MediaPlayer::Listener* listener)
{
    return new QtMediaPlayer(*listener);
}
