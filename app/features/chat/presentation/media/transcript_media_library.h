#pragma once
// The media source of one transcript: pictures through the network image cache (one
// automatic retry 2 s after a failure, then tap to retry; the local copy while the remote one
// fails), dimensions found by the decode, upload and open-fetch progress, whether a file is
// in the opened-file cache, and the voice clips' state.
//
//   TranscriptMediaLibrary library({.images = cache, .files = openCache, .clips = clips});
//   view->setMediaSource(&library);

#include "app/core/models/chat.h"
#include "app/features/chat/logic/attachments/attachment_files.h"
#include "app/features/chat/presentation/media/media_block_layout.h"

#ifndef Q_MOC_RUN
#include "platform/async/task.h"
#include "platform/time/clock.h"
#endif

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

class NetworkImageCache;
class OpenFileCache;
class VoiceClips;

struct TranscriptMediaLibraryOptions {
    std::shared_ptr<NetworkImageCache> images;
    std::shared_ptr<OpenFileCache> files;
    std::shared_ptr<VoiceClips> clips;
    QString mediaOrigin; // relative media URLs resolve against it
    std::function<std::optional<double>(const QString& key)> uploadFraction;
    double devicePixelRatio = 1.0;
    // Asks the conversation to measure a clip that came without a length.
    std::function<void(const Message&)> ensureAudioDuration;
    // The downloads list of this run, and the conversations whose labels name saved copies.
    std::function<std::vector<DownloadItem>()> downloads;
    std::function<QList<Chat>()> chats;
};

class TranscriptMediaLibrary : public QObject, public TranscriptMediaSource {
    Q_OBJECT
public:
    static constexpr int kRetryDelayMs = 2000;

    explicit TranscriptMediaLibrary(TranscriptMediaLibraryOptions options, QObject* parent = nullptr);
    ~TranscriptMediaLibrary() override;

    QString resolve(const QString& url) const;

    MediaImageState image(const MediaFragment& fragment, int decodePx) override;
    MediaImageState thumbnail(const MediaFragment& fragment, int decodePx) override;
    // A copy at the shown size is made on a worker once the picture is decoded; the decoded
    // picture stands in until it comes.
    MediaImageState shownImage(const MediaFragment& fragment, QSize shownPx, bool tile) override;
    std::optional<QSize> probedSize(const MediaFragment& fragment) const override;
    VoiceClipState voice(const QString& key) const override;
    FileFooterState fileFooter(const Message& message, const MediaFragment& fragment, int attachmentIndex) override;
    std::optional<double> uploadFraction(const QString& key) const override;
    double devicePixelRatio() const override { return options_.devicePixelRatio; }
    void setDevicePixelRatio(double ratio) { options_.devicePixelRatio = ratio; }
    void audioShown(const Message& message) override;

    // A tap on a broken image: loads it again.
    void retry(const MediaFragment& fragment);
    // Whether the picture shows the broken tile with a retry.
    bool isBroken(const MediaFragment& fragment) const;
    // How many network loads of pictures this library started (tests).
    int imageLoads() const { return imageLoads_; }

signals:
    // Something painted changed.
    void changed();
    // A decode found dimensions a row had to guess: rows must be measured again.
    void measuresChanged();

private:
    struct Picture {
        QImage image;
        bool loading = false;
        bool failed = false;
        bool autoRetryUsed = false;
        bool retryable = false;
        bool thumbnail = false; // a grid tile's: no retry
        int generation = 0;
        std::shared_ptr<TimerHandle> retryTimer;
        QImage local; // the local copy, shown while the remote one has not come
        // Copies at the sizes the picture is shown at, each made from the picture of `from`.
        struct Shown {
            QSize size;
            qint64 from = 0;
            QImage image; // null while it is being made
        };
        std::vector<Shown> shown;
    };
    QString pictureKey(const MediaFragment& fragment, int decodePx) const;
    MediaImageState picture(const QString& key, const MediaFragment& fragment, int decodePx, bool thumbnail);
    void load(const QString& key, const MediaFragment& fragment, int decodePx);
    static Task<void> fetchPicture(QPointer<TranscriptMediaLibrary> self, QString key, MediaFragment fragment, int decodePx,
                                   int generation);
    void loaded(const QString& key, const MediaFragment& fragment, const QImage& image);
    static Task<void> makeShown(QPointer<TranscriptMediaLibrary> self, QString key, QImage picture, QSize shownPx);

    TranscriptMediaLibraryOptions options_;
    QHash<QString, Picture> pictures_;
    QHash<QString, QSize> probed_;         // by resolved URL or local path
    QHash<QString, bool> cachedFiles_;     // by resolved URL; missing: not asked yet
    int imageLoads_ = 0;
    QSet<QString> measuredClips_; // message ids asked once
};
