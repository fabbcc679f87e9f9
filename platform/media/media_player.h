#pragma once
// An audio player of the multimedia back end. Qt Multimedia lives in the media plug-in, loaded
// at the first player made, so nothing of it is mapped before a clip is played or measured.
//
//   auto player = MediaPlayer::create({.playing = [] { ... }, .ended = [] { ... }});
//   if (player) { player->setSource(url); player->play(); }

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class MediaPlayer {
public:
    // Each runs from inside the back end's own signals; none is required.
    struct Listener {
        std::function<void(qint64 ms)> position;
        std::function<void(qint64 ms)> duration;
        std::function<void()> playing;
        std::function<void()> loaded;
        std::function<void()> ended;
        std::function<void()> invalid;
        std::function<void(const QString& text)> error;
    };

    virtual ~MediaPlayer() = default;
    virtual void setMuted(bool muted) = 0;
    virtual void setSource(const QUrl& url) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual qint64 duration() const = 0;

    // A player with its own audio output; null when the plug-in cannot be loaded.
    static std::unique_ptr<MediaPlayer> create(Listener listener);
};

// Whether the multimedia back end can decode audio at all: its GStreamer playback and audio
// conversion plugins are installed. Without them the back end aborts inside its pipeline, so no
// player is made for playing or probing before this holds. Replaceable (tests).
using AudioBackendCheck = std::function<bool()>;
AudioBackendCheck& audioBackendAvailable();

// The plug-in's one entry point.
#define HALVORN_MEDIA_PLUGIN "halvorn_media"
#define HALVORN_MEDIA_CREATE "halvorn_media_player_create"
using MediaPlayerFactory = MediaPlayer* (*)(const MediaPlayer::Listener* listener);
