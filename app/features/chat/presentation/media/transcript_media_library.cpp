/*
 * Answers the paint-time questions of a transcript's media from maps that are filled in the
 * background. The first request for a picture adds an entry and starts its load; later paints read
 * that entry, and changed() asks for the repaint when something new has arrived. A load shows the
 * local file first and then replaces it with the fetched picture, while copies cropped to the
 * painted size are made on a worker. measuresChanged() is kept for newly found dimensions, which
 * affect layout and not just paint. Tasks hold the library through a QPointer and look their entry
 * up again after each wait.
 */
#include "app/features/chat/presentation/media/transcript_media_library.h"

#include "app/core/image/cover_thumbnail_image.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/network/env.h"
#include "app/features/chat/logic/attachments/media_rules.h"
#include "app/core/files/open_file_cache.h"
#include "app/features/chat/logic/attachments/voice_playback.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/worker.h"

#include <QFileInfo>
#include <QImageReader>

TranscriptMediaLibrary::TranscriptMediaLibrary(TranscriptMediaLibraryOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    if (options_.clips) connect(options_.clips.get(), &VoiceClips::changed, this, &TranscriptMediaLibrary::changed);
    if (options_.files) {
        connect(options_.files.get(), &OpenFileCache::progressChanged, this, &TranscriptMediaLibrary::changed);
        // fileFooter() remembers the cache's answer per address, so the remembered one has to go
        // before the repaint asks again.
        connect(options_.files.get(), &OpenFileCache::cachedChanged, this, [this](const QString& url) {
            cachedFiles_.remove(url);
            emit changed();
        });
    }
}

TranscriptMediaLibrary::~TranscriptMediaLibrary() = default;

QString TranscriptMediaLibrary::resolve(const QString& url) const
{
    return options_.mediaOrigin.isEmpty() ? Env::resolveFileUrl(url) : Env::resolveFileUrlFor(options_.mediaOrigin, url);
}

QString TranscriptMediaLibrary::pictureKey(const MediaFragment& fragment, int decodePx) const
{
    const QString source = fragment.url.isEmpty() ? QStringLiteral("file:") + fragment.localPath.value_or(QString()) : resolve(fragment.url);
    return source + QLatin1Char('|') + QString::number(decodePx);
}

MediaImageState TranscriptMediaLibrary::image(const MediaFragment& fragment, int decodePx)
{
    return picture(pictureKey(fragment, decodePx), fragment, decodePx, false);
}

MediaImageState TranscriptMediaLibrary::thumbnail(const MediaFragment& fragment, int decodePx)
{
    // Their own entries: a tile's failure never offers the bubble's retry.
    return picture(QStringLiteral("tile|") + pictureKey(fragment, decodePx), fragment, decodePx, true);
}

// Returns the decoded picture at once and swaps in the exact-size copy on a later paint, after
// makeShown() has finished.
MediaImageState TranscriptMediaLibrary::shownImage(const MediaFragment& fragment, QSize shownPx, bool tile)
{
    const int decodePx = std::max(shownPx.width(), shownPx.height());
    const QString key = tile ? QStringLiteral("tile|") + pictureKey(fragment, decodePx) : pictureKey(fragment, decodePx);
    MediaImageState state = picture(key, fragment, decodePx, tile);
    if (state.image.isNull() || state.image.size() == shownPx || shownPx.isEmpty()) return state;
    Picture& p = pictures_[key];
    // The cache key identifies the picture a copy was made from. When the fetched picture replaces
    // the local one the key changes, and the copy is made anew.
    const qint64 from = state.image.cacheKey();
    auto copy = std::find_if(p.shown.begin(), p.shown.end(), [&](const Picture::Shown& s) { return s.size == shownPx; });
    // A null copy here means its job is still running; the decoded picture is returned meanwhile
    // and no second job starts.
    if (copy != p.shown.end() && copy->from == from) {
        if (!copy->image.isNull()) state.image = copy->image;
        return state;
    }
    if (copy == p.shown.end()) copy = p.shown.insert(p.shown.end(), Picture::Shown{.size = shownPx});
    // Recorded before the job starts, so that paints during the scaling find the request and
    // makeShown() can match its result to it.
    copy->from = from;
    copy->image = QImage();
    fireAndForget("transcriptMedia.shown", makeShown(QPointer<TranscriptMediaLibrary>(this), key, state.image, shownPx));
    return state;
}

Task<void> TranscriptMediaLibrary::makeShown(QPointer<TranscriptMediaLibrary> self, QString key, QImage picture, QSize shownPx)
{
    const qint64 from = picture.cacheKey();
    auto scale = [picture, shownPx] { return mediaCoverScaled(picture, shownPx); };
    QImage shown = co_await runOnWorker(std::move(scale));
    if (!self) co_return;
    const auto it = self->pictures_.find(key);
    if (it == self->pictures_.end()) co_return;
    // A result whose source picture has since been replaced matches no slot and is dropped.
    for (Picture::Shown& copy : it->shown)
        if (copy.size == shownPx && copy.from == from) {
            copy.image = std::move(shown);
            emit self->changed();
        }
}

MediaImageState TranscriptMediaLibrary::picture(const QString& key, const MediaFragment& fragment, int decodePx, bool thumbnail)
{
    auto it = pictures_.find(key);
    if (it == pictures_.end()) {
        // The thumbnail flag must be in the entry before load(), because fetchPicture() reads it
        // from there.
        it = pictures_.insert(key, Picture{.thumbnail = thumbnail});
        load(key, fragment, decodePx);
        // load() goes into the map itself and starts a task, so the earlier iterator is not relied
        // on.
        it = pictures_.find(key);
    }
    const Picture& p = *it;
    // The fetched picture wins over the local copy, and either one hides a failure.
    if (!p.image.isNull()) return {p.image, false, false};
    if (!p.local.isNull()) return {p.local, false, false};
    return {QImage(), p.failed, p.retryable};
}

namespace {

QImage transcriptMediaDecodeLocal(const QString& path, int decodePx)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // Scales so that the short side meets decodePx and the picture can still cover its box:
    // 4000x3000 at 1000 decodes to 1333x1000. 1200x600 at 800 passes this test but would need
    // enlarging, so it is read at full size. Taking the longer and shorter side keeps the result
    // independent of a rotation applied by the auto transform.
    if (decodePx >= 1 && size.isValid() && std::max(size.width(), size.height()) > decodePx) {
        const double scale = static_cast<double>(decodePx) / std::min(size.width(), size.height());
        if (scale < 1) reader.setScaledSize(size * scale);
    }
    return reader.read();
}

} // namespace

// Tries the local file, then the address, even when the local file was shown. generation is the
// entry's load number at the start; a newer load() raises it, and the outcome of this one is then
// ignored.
Task<void> TranscriptMediaLibrary::fetchPicture(QPointer<TranscriptMediaLibrary> self, QString key, MediaFragment fragment,
                                                int decodePx, int generation)
{
    const QString localPath = fragment.localPath.value_or(QString());
    const QString url = self->resolve(fragment.url);
    const bool thumbnail = self->pictures_.value(key).thumbnail;
    if (!localPath.isEmpty() && QFileInfo(localPath).isFile()) {
        auto decode = [localPath, decodePx, thumbnail] {
            if (thumbnail)
                if (const auto cover = CoverThumbnailImage::of(localPath, 1.0, decodePx)) return cover->loadFile(localPath);
            return transcriptMediaDecodeLocal(localPath, decodePx);
        };
        const QImage local = co_await runOnWorker(std::move(decode));
        if (!self) co_return;
        if (auto it = self->pictures_.find(key); it != self->pictures_.end() && !local.isNull()) {
            it->local = local;
            emit self->changed();
        }
    }
    if (!self) co_return;
    // Without an address the local attempt was the last one, so the entry fails if it gave no
    // picture. retryable is left alone, unlike after a failed fetch.
    if (url.isEmpty()) {
        if (auto it = self->pictures_.find(key); it != self->pictures_.end() && it->generation == generation) {
            it->loading = false;
            it->failed = it->local.isNull();
            emit self->changed();
        }
        co_return;
    }
    if (!self->options_.images) co_return;
    ++self->imageLoads_;
    std::shared_ptr<NetworkImageCache> cache = self->options_.images;
    ImageLoad request{.url = url,
                      .headers = self->options_.files ? self->options_.files->headersFor(url) : HttpHeaders{},
                      .decodePx = decodePx,
                      .coverThumbnail = thumbnail};
    const QImage image = co_await cache->load(std::move(request));
    if (!self) co_return;
    auto it = self->pictures_.find(key);
    // If a retry raised the generation from 1 to 2 during the wait, the answer to load 1 ends
    // here.
    if (it == self->pictures_.end() || it->generation != generation) co_return;
    self->loaded(key, fragment, image);
}

void TranscriptMediaLibrary::load(const QString& key, const MediaFragment& fragment, int decodePx)
{
    Picture& p = pictures_[key];
    p.loading = true;
    const int generation = ++p.generation;
    fireAndForget("transcriptMedia.image", fetchPicture(QPointer<TranscriptMediaLibrary>(this), key, fragment, decodePx, generation));
}

void TranscriptMediaLibrary::loaded(const QString& key, const MediaFragment& fragment, const QImage& image)
{
    Picture& p = pictures_[key];
    p.loading = false;
    if (!image.isNull()) {
        p.image = image;
        p.failed = false;
        p.retryable = false;
        p.autoRetryUsed = false;
        p.retryTimer.reset();
        // A missing, zero or negative width or height counts as unknown, and the decoded size
        // stands in for it.
        const bool guessed = !(fragment.width && fragment.height && *fragment.width > 0 && *fragment.height > 0);
        const QString probeKey = resolve(fragment.url);
        // Signals only when the size differs from the one known, so repeated loads of the same
        // size cause no new measuring.
        if (guessed && probed_.value(probeKey) != image.size()) {
            probed_.insert(probeKey, image.size());
            emit measuresChanged();
        }
        emit changed();
        return;
    }
    // The local copy stays up in place of a failed remote picture: nothing to retry.
    if (!p.local.isNull()) {
        emit changed();
        return;
    }
    // The first failure leaves failed unset, so no broken tile shows while the timer runs.
    // autoRetryUsed is cleared by a success, not by retry(), so a failed tap goes straight to the
    // broken state.
    if (!p.autoRetryUsed && !p.thumbnail) {
        // One automatic retry, then a tap.
        p.autoRetryUsed = true;
        QPointer<TranscriptMediaLibrary> self(this);
        const int decodePx = key.section(QLatin1Char('|'), -1).toInt();
        p.retryTimer = std::make_shared<TimerHandle>(Clock::current().schedule(kRetryDelayMs, [self, key, fragment, decodePx] {
            if (self && self->pictures_.contains(key)) self->load(key, fragment, decodePx);
        }));
        emit changed();
        return;
    }
    p.failed = true;
    p.retryable = !p.thumbnail;
    emit changed();
}

// The prefix is the key up to and including the first separator, so the bubble's entries match at
// whatever decode size. Tile entries begin with "tile|" and stay out.
bool TranscriptMediaLibrary::isBroken(const MediaFragment& fragment) const
{
    const QString prefix = pictureKey(fragment, 0).section(QLatin1Char('|'), 0, 0) + QLatin1Char('|');
    for (auto it = pictures_.constBegin(); it != pictures_.constEnd(); ++it)
        if (it.key().startsWith(prefix) && it->failed && it->retryable) return true;
    return false;
}

void TranscriptMediaLibrary::retry(const MediaFragment& fragment)
{
    const QString prefix = pictureKey(fragment, 0).section(QLatin1Char('|'), 0, 0) + QLatin1Char('|');
    for (auto it = pictures_.begin(); it != pictures_.end(); ++it) {
        if (!it.key().startsWith(prefix)) continue;
        // Tests failed without retryable, so entries that failed for want of a local file are
        // loaded again too.
        if (!it->failed) continue;
        it->failed = false;
        it->retryable = false;
        load(it.key(), fragment, it.key().section(QLatin1Char('|'), -1).toInt());
    }
    emit changed();
}

std::optional<QSize> TranscriptMediaLibrary::probedSize(const MediaFragment& fragment) const
{
    const auto it = probed_.constFind(resolve(fragment.url));
    if (it == probed_.constEnd()) return std::nullopt;
    return *it;
}

VoiceClipState TranscriptMediaLibrary::voice(const QString& key) const
{
    return options_.clips ? options_.clips->state(key) : VoiceClipState{};
}

std::optional<double> TranscriptMediaLibrary::uploadFraction(const QString& key) const
{
    return options_.uploadFraction ? options_.uploadFraction(key) : std::nullopt;
}

// The first state that applies wins: the message's own upload, a running download, a fetch into
// the file cache, a saved copy, and last whether the file is cached.
FileFooterState TranscriptMediaLibrary::fileFooter(const Message& message, const MediaFragment& fragment, int attachmentIndex)
{
    FileFooterState state;
    if (message.localStatus == LocalStatus::sending && message.clientMsgId && options_.uploadFraction) {
        // A single file card passes -1 and its upload is found under the bare client id;
        // attachments have a key per place.
        const QString key = attachmentIndex >= 0 ? attachmentUploadKey(*message.clientMsgId, attachmentIndex) : *message.clientMsgId;
        state.transferring = true;
        state.fraction = options_.uploadFraction(key);
        return state;
    }
    const QString url = resolve(fragment.url);
    const std::vector<DownloadItem> downloads = options_.downloads ? options_.downloads() : std::vector<DownloadItem>{};
    // A download of this address started anywhere shows in every card of it.
    if (!url.isEmpty())
        for (const DownloadItem& item : downloads)
            if (item.status == DownloadStatus::downloading && (item.remoteUrl == url || resolve(item.remoteUrl) == url)) {
                state.transferring = true;
                if (const std::optional<double> p = item.progress()) state.fraction = *p;
                return state;
            }
    if (!url.isEmpty() && options_.files)
        if (const auto it = options_.files->progress().constFind(url); it != options_.files->progress().constEnd()) {
            state.transferring = true;
            // With no known total the fraction stays unset and the footer is indeterminate; 50 of
            // 200 bytes gives 0.25.
            if (it->total > 0) state.fraction = std::clamp(static_cast<double>(it->received) / it->total, 0.0, 1.0);
            return state;
        }
    if (!downloads.empty()) {
        const QString name = expectedChatDownloadName(options_.chats ? options_.chats() : QList<Chat>{}, fragment, message,
                                                      mediaPositionOfKind(message, fragment));
        state.downloadedPath = downloadedCopyPath(downloads, url, name);
        if (state.downloadedPath) return state;
    }
    if (url.isEmpty() || !options_.files) return state;
    auto cached = cachedFiles_.find(url);
    // Asked once per address, since this runs at paint time; cachedChanged removes the answer.
    if (cached == cachedFiles_.end()) cached = cachedFiles_.insert(url, options_.files->isCached(url));
    state.cloudOnly = !*cached;
    return state;
}

void TranscriptMediaLibrary::audioShown(const Message& message)
{
    // A message without an id is not recorded, so it gets its turn once it is laid out with one.
    if (!options_.ensureAudioDuration || message.id.isEmpty() || measuredClips_.contains(message.id)) return;
    // Recorded before the call, so a clip laid out again is not measured twice.
    measuredClips_.insert(message.id);
    options_.ensureAudioDuration(message);
}
