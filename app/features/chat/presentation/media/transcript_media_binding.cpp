/*
 * Builds the media library of a transcript view and decides what a click on a piece of media does.
 * bindTranscriptMedia gathers the providers, hands them to the library as callbacks, wires its
 * signals to the view and passes an image opener to connectTranscriptMediaActions. A click arrives
 * there as a message and a media number; the number is turned into a fragment and, for pictures,
 * into a place among the visible images. Pictures then go through openTranscriptImage to the
 * viewer, clips are toggled, and other media open from a local file or are fetched first.
 */
#include "app/features/chat/presentation/media/transcript_media_binding.h"

#include "app/core/image/network_image_cache.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/env.h"
#include "app/core/providers/file_upload_provider.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/features/chat/logic/attachments/media_rules.h"
#include "app/features/chat/logic/attachments/viewer_collection.h"
#include "app/features/chat/logic/attachments/media_providers.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/core/files/finder_service.h"
#include "app/core/files/system_file_open.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/transcript/transcript_rows.h"
#include "app/core/viewer/image_viewer_controller.h"
#include "app/features/chat/presentation/media/transcript_media_library.h"
#include "app/features/chat/presentation/transcript/transcript_view.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

constexpr Logger kTranscriptMediaLog{"transcript.media"};

} // namespace

// Counts media fragments and skips the others: with text, image and file, index 1 gives the file.
// A negative index matches nothing and gives none.
std::optional<MediaFragment> transcriptMediaAt(const Message& message, int index)
{
    int i = 0;
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>()) {
            if (i == index) return *m;
            ++i;
        }
    return std::nullopt;
}

// The tap is taken by value because the coroutine can outlive the click that started it. The index
// refers to visibleImagesOf, not to the media number of the click, and one outside that list ends
// the call quietly.
Task<void> openTranscriptImage(QPointer<QWidget> view, std::function<ImageViewerController*()> viewer, TranscriptImageTap tap)
{
    const std::vector<MediaFragment> images = visibleImagesOf(tap.message);
    if (tap.imageIndex < 0 || tap.imageIndex >= static_cast<int>(images.size())) co_return;
    const MediaFragment& image = images[tap.imageIndex];
    ViewerContent item{.type = ViewerContentType::image, .remoteUrl = Env::resolveFileUrlFor(tap.mediaOrigin, image.url), .fileName = image.name};
    // The local path is a fallback, used when the picture's address resolves to nothing; with
    // neither there is nothing to show.
    if (item.remoteUrl.isEmpty() && image.localPath && !image.localPath->isEmpty()) item.localPath = image.localPath;
    if (item.remoteUrl.isEmpty() && !item.localPath) co_return;
    std::optional<ViewerCollection> collection;
    // A message the service has not acknowledged has no place in the collection yet.
    if (!tap.alone && !tap.message.id.isEmpty())
        collection = co_await buildChatImageCollection(tap.message.id, tap.message.chatId, tap.openMessages, tap.repository, tap.mediaOrigin,
                                                       tap.imageIndex);
    // The view may have been destroyed while the collection was being built, so it is checked
    // before the viewer is asked for.
    if (!view) co_return;
    co_await viewer()->open(view, std::move(item), std::move(collection));
}

// Turns a media number into an image number. In a message of image, file, image, media number 2
// becomes image 1, since one image stands before it.
std::optional<int> transcriptVisibleImageIndex(const Message& message, int mediaIndex)
{
    std::vector<const MediaFragment*> media;
    for (const Fragment& f : message.fragments)
        if (const auto* m = f.as<MediaFragment>()) media.push_back(m);
    if (mediaIndex < 0 || mediaIndex >= static_cast<int>(media.size()) || media[mediaIndex]->kind != u"image") return std::nullopt;
    const auto stackable = [](const MediaFragment* m) { return m->kind == u"image" || m->kind == u"file" || m->kind == u"video"; };
    // Several media count as a stack when they are images, files or videos throughout. One audio
    // clip among them breaks the stack, and then just media number 0 has a place, provided it is
    // an image; a later image gives none.
    if (media.size() > 1 && std::all_of(media.begin(), media.end(), stackable))
        return static_cast<int>(std::count_if(media.begin(), media.begin() + mediaIndex, [](const MediaFragment* m) { return m->kind == u"image"; }));
    return mediaIndex == 0 ? std::optional<int>(0) : std::nullopt;
}

// The library is a child of the view and goes with it. The callbacks hold the notifiers weakly, so
// they do not keep them alive, and answer with none or an empty list once they are gone. The scope
// is held by reference and must outlive the library.
TranscriptMediaLibrary* bindTranscriptMedia(ProviderContainer& scope, TranscriptView* view, const QString& chatId)
{
    std::weak_ptr<MessageNotifier> messages = scope.read(messageProvider(chatId).notifier);
    auto uploads = scope.read(uploadProgressProvider.notifier);
    std::weak_ptr<UploadProgressNotifier> weakUploads = uploads;
    std::weak_ptr<DownloadsNotifier> weakDownloads = scope.read(downloadsProvider.notifier);
    auto files = scope.read(openFileCacheProvider);
    auto clips = scope.read(voiceClipsProvider);
    auto* library = new TranscriptMediaLibrary(
        {.images = scope.read(networkImageCacheProvider),
         .files = files,
         .clips = clips,
         .mediaOrigin = Env::mediaOrigin(),
         .uploadFraction = [weakUploads](const QString& key) -> std::optional<double> {
             auto notifier = weakUploads.lock();
             if (!notifier) return std::nullopt;
             const auto it = notifier->state().constFind(key);
             return it == notifier->state().constEnd() ? std::nullopt : it->fraction();
         },
         .devicePixelRatio = view->devicePixelRatioF(),
         .ensureAudioDuration = [messages](const Message& message) {
             if (auto notifier = messages.lock()) fireAndForget("transcript.audioDuration", notifier->ensureAudioDuration(message));
         },
         .downloads = [weakDownloads]() -> std::vector<DownloadItem> {
             auto notifier = weakDownloads.lock();
             return notifier ? notifier->state() : std::vector<DownloadItem>{};
         },
         // Read only once something was downloaded: the labels name the saved copies.
         .chats = [&scope]() -> QList<Chat> { return scope.read(chatListProvider).items; }},
        view);
    // Cards repaint when a download starts, moves or ends, or a conversation's label changes.
    auto downloadsWatch = std::make_shared<ProviderSubscription>(
        scope.listen(downloadsProvider, [library](const std::vector<DownloadItem>&) { emit library->changed(); }));
    // The empty handler exists for its capture: the connection owns the subscription, so it lasts
    // as long as the library and is released with it.
    QObject::connect(library, &QObject::destroyed, [downloadsWatch] {});
    view->setMediaSource(library);
    // A changed picture or progress needs a repaint alone, while newly found dimensions alter row
    // heights and need the rows measured again.
    QObject::connect(library, &TranscriptMediaLibrary::changed, view, [view] { view->viewport()->update(); });
    QObject::connect(library, &TranscriptMediaLibrary::measuresChanged, view, [view] { view->invalidateMeasurements(); });
    QPointer<TranscriptView> guard(view);
    ProviderContainer* container = &scope;
    connectTranscriptMediaActions(view, library, files, clips, [guard, container, messages](const Message& message, int imageIndex, bool alone) {
        if (!guard) return;
        TranscriptImageTap tap{.message = message, .imageIndex = imageIndex, .alone = alone, .mediaOrigin = Env::mediaOrigin()};
        // If the notifier is gone the list stays empty and the picture can still be opened.
        if (auto notifier = messages.lock()) tap.openMessages = notifier->state().items;
        try {
            // Reading the store may throw. The failure is logged and the repository stays null, so
            // the click still goes on to the viewer.
            tap.repository = container->read(chatMessageRepositoryProvider);
        } catch (const std::exception& e) {
            kTranscriptMediaLog.w("no message store for the picture collection", e);
        }
        QPointer<QWidget> view(guard.data());
        fireAndForget("transcript.openImage", openTranscriptImage(view, [view, container] { return imageViewerFor(view, *container); }, std::move(tap)));
    });
    return library;
}

// The library is the context object of both connections, so they end when it is destroyed and its
// raw pointer in the handler does not dangle. The order of the checks below matters, because the
// first one that applies decides what the click does.
void connectTranscriptMediaActions(TranscriptView* view, TranscriptMediaLibrary* library, std::shared_ptr<OpenFileCache> files,
                                   std::shared_ptr<VoiceClips> clips, TranscriptImageOpener openImage)
{
    QPointer<TranscriptView> guard(view);
    QObject::connect(view, &TranscriptView::downloadedTagActivated, library, [](const QString& path) { desktopFileRevealer()(path); });
    QObject::connect(view, &TranscriptView::mediaActivated, library, [library, files, clips, guard, openImage](const Message& message, int index) {
        const std::optional<MediaFragment> media = transcriptMediaAt(message, index);
        if (!media) return;
        // Media restored from history without a copy here: only a picture opens, on its own.
        const bool placeholder = isHistoryMediaPlaceholder(message);
        if (placeholder && (media->kind != u"image" || library->resolve(media->url).isEmpty())) return;
        if (media->kind == u"audio") {
            clips->toggle(voiceClipKey(message, index), library->resolve(media->url), media->duration);
            return;
        }
        // Comes before the viewer, so a click on a broken tile loads the picture again instead of
        // opening it.
        if (media->kind == u"image" && library->isBroken(*media)) return library->retry(*media);
        if (media->kind == u"image" && openImage) {
            if (message.localStatus == LocalStatus::failed) return; // the bubble offers the failed-message actions
            // A picture without a place among the visible images, such as one that follows an
            // audio clip, falls through and is opened like a file.
            if (const std::optional<int> imageIndex = transcriptVisibleImageIndex(message, index)) return openImage(message, *imageIndex, placeholder);
        }
        if (media->localPath && QFileInfo(*media->localPath).isFile()) {
            // A file sent from here opens from this computer and never comes back down.
            if (!media->url.isEmpty()) files->seedFromLocalFile(media->url, media->name, *media->localPath);
            openFileOnDesktop(guard, *media->localPath);
            return;
        }
        // Neither a local file nor an address: nothing can be opened.
        if (media->url.isEmpty()) return;
        fireAndForget("transcript.openMedia", openRemoteFileOnDesktop(QPointer<QWidget>(guard.data()), files, media->url, media->name));
    });
}
