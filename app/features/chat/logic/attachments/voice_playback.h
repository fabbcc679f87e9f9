#pragma once
// Voice playback: the one shared audio output (only one clip plays; starting another ends the
// first, whose completion runs once), the state of each clip's bubble (starting, spinner after
// 200 ms, playing, progress) kept by row key so a clip plays on when its row scrolls away, and
// the duration probe. Qt Multimedia is loaded at the first play or probe.
//
//   VoicePlayback playback(std::make_shared<QtAudioOutput>());
//   VoiceClips clips(playback);
//   clips.toggle(rowKey, url, durationMs);   // the bubble repaints on clips.changed(rowKey)

#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#include "platform/time/clock.h"
#endif

#include "platform/media/media_player.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// The audio device behind the player; tests give a scripted one.
class AudioOutput : public QObject {
    Q_OBJECT
public:
    // True once the clip plays; false when it cannot start (the reason is logged).
    virtual Task<bool> play(QString url) = 0;
    virtual void stop() = 0;

signals:
    void positionChanged(qint64 ms);
    void ended();
};

// Plays through the media plug-in (Qt Multimedia); the player is made at the first play.
class QtAudioOutput : public AudioOutput {
    Q_OBJECT
public:
    QtAudioOutput();
    ~QtAudioOutput() override;
    Task<bool> play(QString url) override;
    void stop() override;

private:
    // Loads the media plug-in at the first call; false when it cannot be loaded.
    bool ensurePlayer();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A clip's length in ms through Qt Multimedia, waiting at most 3 s; none when unknown.
Task<std::optional<int64_t>> probeAudioDurationMs(QString url);

// The cached copy of an audio address (a local path), fetched on first use; throws when it
// cannot be had. Process-wide and replaceable: the program points it at its opened-file cache;
// unset, clips play from their address.
using AudioCacheResolve = std::function<Task<QString>(QString url)>;
AudioCacheResolve& audioCacheResolve();
// What the player opens for url: the cached file, or the address itself when there is none.
Task<QString> audioSourceFor(QString url);

class VoicePlayback : public QObject {
    Q_OBJECT
public:
    explicit VoicePlayback(std::shared_ptr<AudioOutput> output);
    ~VoicePlayback() override;

    // Stops whatever plays (running its completion), then plays url; onComplete runs once when
    // this clip ends, is stopped, is replaced or cannot start.
    Task<bool> playAudio(QString url, std::function<void()> onComplete);
    void stopAudio();

signals:
    void positionChanged(qint64 ms);

private:
    void finishCurrent();

    std::shared_ptr<AudioOutput> output_;
    std::function<void()> onComplete_;
    int generation_ = 0;
};

struct VoiceClipState {
    bool starting = false;
    bool playing = false;
    bool spinner = false;
    std::optional<double> progress; // 0..1 while playing a clip of known length
};

class VoiceClips : public QObject {
    Q_OBJECT
public:
    explicit VoiceClips(VoicePlayback& playback);
    ~VoiceClips() override;

    VoiceClipState state(const QString& key) const { return states_.value(key); }
    // Plays the clip, or stops it when it plays or is starting. An empty url does nothing.
    void toggle(const QString& key, const QString& url, std::optional<int64_t> durationMs);
    // The clip that plays now, if any.
    std::optional<QString> activeKey() const;

signals:
    void changed(const QString& key);

private:
    Task<void> start(QString key, QString url);
    void reset(const QString& key);

    VoicePlayback& playback_;
    QHash<QString, VoiceClipState> states_;
    QHash<QString, int64_t> durations_;
    std::map<QString, TimerHandle> spinnerTimers_;
    QString following_; // the key the position stream belongs to
};
