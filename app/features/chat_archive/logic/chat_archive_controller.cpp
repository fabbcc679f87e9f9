/*
 * Runs the export and restore of chat archives as background tasks whose progress a view can
 * watch, and supplies the chats that can be archived. Both start methods follow one path: refuse
 * when busy, wait for the database, publish a running state with a fresh cancel token, claim work
 * paths in the temp folder, hand the work to the exporter or importer through callbacks, then
 * publish done, cancelled or error and delete the work files. A task can outlive its controller,
 * so state changes after a wait are guarded by mounted(). The token is shared between the
 * controller, which cancels it, and the running task, which keeps its own copy.
 */
#include "app/features/chat_archive/logic/chat_archive_controller.h"

#include "app/features/chat_archive/logic/archive_media_landing.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#include "app/features/chat_archive/logic/archive_restore_store.h"

#include "app/core/db/caches/repository_provider.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/db/app_database_wait.h"
#include "app/core/network/hub/chat_message_event_sink.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/device_api.h"
#include "app/core/downloads/downloads_notifier.h"
#include "app/core/downloads/temp_work_claims.h"
#include "app/core/files/program_folders.h"
#include "app/core/files/open_file_cache.h"
#include "app/features/chat/logic/forwarding/merge_forward.h"
#include "app/features/shell/logic/shell_ports.h"
#include "platform/log/logger.h"
#include "platform/state/ports.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <atomic>

namespace {

constexpr Logger kArchiveLog{"chat_archive"};

// A name part for the work folders in the shared temp folder: the process beside microseconds
// since the epoch, never the same twice in a run. Time alone repeats in another program started
// on the same clock (runs on virtual time all start at one instant) and would share its files.
QString uniqueStamp()
{
    // Shared by the whole process, so the export folder, its zip and the import folder draw from
    // one sequence.
    static std::atomic<int64_t> last{0};
    const int64_t now = Clock::current().nowMs() * 1000;
    int64_t prev = last.load();
    int64_t next;
    do {
        // The clock moves in steps of 1000 here, so calls within one millisecond count on from the
        // last value: at 5 ms the first gives 5000, the next 5001. A clock set back also just
        // counts on. When another thread stored first, the exchange reloads prev and next is
        // worked out again.
        next = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, next));
    return QStringLiteral("%1_%2").arg(QCoreApplication::applicationPid()).arg(next);
}

// The user's database, or none when it is not open or failed to open.
Task<std::shared_ptr<AppDatabase>> openDatabaseOrNone(ProviderContainer& scope)
{
    try {
        co_return co_await awaitAppDatabase(scope);
    } catch (const std::exception& e) {
        // A failure to open ends here as a null pointer, so the start methods have a single case
        // to test and report it just as they report a missing user.
        kArchiveLog.w("no database for the archive task", e);
        co_return std::shared_ptr<AppDatabase>();
    }
}

// Removes a file, a folder tree or a link, and does nothing for a path that is not there. The
// results of the removals are ignored, so clean-up never changes how a task ended.
void deleteQuietly(const QString& path)
{
    // isDir() follows links, so without the isSymLink() test a link to a folder would have the
    // target's contents removed instead of the link itself. exists() is false for a dangling link,
    // hence the second isSymLink() below.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) QDir(path).removeRecursively();
    else if (info.exists() || info.isSymLink()) QFile::remove(path);
}

// The finished downloads by the address they came from, in the list's order: looked up once per
// medium instead of a walk over the whole list.
QHash<QString, QStringList> downloadedCopies(const std::vector<DownloadItem>& items)
{
    QHash<QString, QStringList> byUrl;
    for (const DownloadItem& item : items) {
        if (item.status != DownloadStatus::completed) continue;
        if (!item.sourceUrl.isEmpty()) byUrl[item.sourceUrl].append(item.localPath);
        // An item is filed under both of its addresses, but once only when they are equal, so a
        // path is not tried twice for one address.
        if (!item.remoteUrl.isEmpty() && item.remoteUrl != item.sourceUrl) byUrl[item.remoteUrl].append(item.localPath);
    }
    return byUrl;
}

// The attachment's own downloaded copy: a finished download of the same source.
std::optional<QString> ownDownloadedCopy(const QHash<QString, QStringList>& copies, const QString& url)
{
    if (url.isEmpty()) return std::nullopt;
    // The list may name files that were moved or deleted since, so the first path that still is a
    // file wins, not simply the first path.
    for (const QString& path : copies.value(url))
        if (QFileInfo(path).isFile()) return path;
    return std::nullopt;
}

} // namespace

// Takes over only the fields set in the changes, so an optional such as fraction or landedPath
// can't be put back to none this way; a new run therefore starts from a fresh state. The error
// message is the exception.
ArchiveTaskState ArchiveTaskState::copyWith(Changes c) const
{
    ArchiveTaskState s = *this;
    if (c.phase) s.phase = *c.phase;
    if (c.done) s.done = *c.done;
    if (c.total) s.total = *c.total;
    if (c.currentTitle) s.currentTitle = *c.currentTitle;
    if (c.exportPhase) s.exportPhase = c.exportPhase;
    if (c.fraction) s.fraction = c.fraction;
    if (c.exportOutcome) s.exportOutcome = c.exportOutcome;
    if (c.importOutcome) s.importOutcome = c.importOutcome;
    if (c.landedPath) s.landedPath = c.landedPath;
    if (c.activityHidden) s.activityHidden = *c.activityHidden;
    // Copied unconditionally: a change that names no error clears the earlier one.
    s.errorMessage = c.errorMessage;
    return s;
}

// The task's own fraction goes before the count. Without one, 3 of 4 gives 0.75 and 5 of 4 is held
// at 1.0; a total of 0 gives none, which also avoids the division.
std::optional<double> ArchiveTaskState::progress() const
{
    if (fraction) return fraction;
    if (total > 0) return std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    return std::nullopt;
}

bool ArchiveTaskState::operator==(const ArchiveTaskState& o) const
{
    // The export outcome is compared by zip path and manifest alone.
    const auto outcomeOf = [](const ArchiveTaskState& s) {
        return s.exportOutcome ? std::optional<std::pair<QString, ArchiveManifest>>({s.exportOutcome->zipPath, s.exportOutcome->manifest})
                               : std::nullopt;
    };
    return phase == o.phase && done == o.done && total == o.total && currentTitle == o.currentTitle && exportPhase == o.exportPhase
        && fraction == o.fraction && outcomeOf(*this) == outcomeOf(o) && importOutcome == o.importOutcome
        && landedPath == o.landedPath && activityHidden == o.activityHidden && errorMessage == o.errorMessage;
}

// Only raises the flag: the state stays running until the task notices it and ends as cancelled.
// Without a task there is no token and nothing happens.
void ChatArchiveTaskController::cancel()
{
    if (token_) token_->cancel();
}

void ChatArchiveTaskController::reset()
{
    // A running task keeps its state, since its later progress is laid over whatever state is
    // there.
    if (state().phase == ArchiveTaskPhase::running) return;
    fade_.cancel();
    setState(ArchiveTaskState::idle());
}

void ChatArchiveTaskController::dispose()
{
    fade_.cancel();
    // Drops the controller's share without cancelling. A task still running holds its own pointer
    // and goes on, with mounted() keeping it away from the state.
    token_.reset();
}

// Export, import and history transfer exclude one another, so both controllers' phases count here
// whichever one asks. The values are read, not watched: the answer holds for the moment of the
// call.
bool ChatArchiveTaskController::busy() const
{
    const Ref& r = ref();
    return state().phase == ArchiveTaskPhase::running || r.read(archiveHistorySyncBusyProvider)
        || r.read(chatArchiveExportControllerProvider).phase == ArchiveTaskPhase::running
        || r.read(chatArchiveImportControllerProvider).phase == ArchiveTaskPhase::running;
}

void ChatArchiveTaskController::scheduleActivityFadeOut()
{
    fade_ = Clock::current().schedule(kArchiveActivityFadeMs, [this] {
        fade_ = {};
        // Hides the activity but keeps the done phase and its outcome for views that still show
        // them.
        if (mounted() && state().phase == ArchiveTaskPhase::done) setState(state().copyWith({.activityHidden = true}));
    });
}

void ChatArchiveTaskController::fail(const std::exception& e)
{
    if (!mounted()) return;
    kArchiveLog.w("archive task failed", e);
    // Done, total and title stay as they were, so the error state still tells how far the task
    // came.
    setState(state().copyWith({.phase = ArchiveTaskPhase::error, .errorMessage = QString::fromUtf8(e.what())}));
}

QString ChatArchiveTaskController::tempFolder() const
{
    const QString folder = ref().read(archiveTempFolderProvider);
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

Task<void> ChatArchiveExportController::start(std::vector<ArchiveChatSource> sources, int offered)
{
    // An empty choice or a busy program leaves the state untouched; no error is shown for it.
    if (sources.empty() || busy()) co_return;
    ProviderContainer& scope = ref().container();
    std::shared_ptr<AppDatabase> db = co_await openDatabaseOrNone(scope);
    const QString userId = scope.read(archiveOwnerUserIdProvider);
    if (!db || userId.isEmpty()) {
        if (mounted()) setState(state().copyWith({.phase = ArchiveTaskPhase::error, .errorMessage = QStringLiteral("no-session")}));
        co_return;
    }
    // A timer left from an earlier finished task could otherwise hide this run's result too early.
    fade_.cancel();
    auto token = std::make_shared<ZipCancelToken>();
    token_ = token;
    // A whole new state rather than copyWith, so the previous run's outcome, path, fraction and
    // hidden flag are gone. The total starts as the number of chats.
    setState({.phase = ArchiveTaskPhase::running, .total = static_cast<int64_t>(sources.size()), .currentTitle = sources.front().title});
    auto downloads = scope.read(downloadsProvider.notifier);
    // A copy of the list as it is now; downloads that finish during the export are not looked up
    // in it.
    const std::vector<DownloadItem> items = downloads->state();
    const QString temp = tempFolder();
    const QString staging = QDir(temp).filePath(QStringLiteral("chat_archive_export_%1").arg(uniqueStamp()));
    const QString zipPath = QDir(temp).filePath(QStringLiteral("staged_%1.zip").arg(uniqueStamp()));
    // The cache clean-up leaves both while the export runs.
    const TempWorkClaim stagingClaim = scope.read(tempWorkClaimsProvider)->claim(staging);
    // Both claims are locals of the coroutine, so they last until after the two deletions at its
    // end.
    const TempWorkClaim zipClaim = scope.read(tempWorkClaimsProvider)->claim(zipPath);
    auto cache = scope.read(openFileCacheProvider);
    // A stored path may name any file (a restored or synced record sets it): only the program's
    // own folders are read.
    const QStringList ownFolders = programFolders(scope);
    // The media are packed from where they lie: the cache clean-up leaves each one found until
    // the export ends.
    auto claims = scope.read(tempWorkClaimsProvider);
    // Gathers a claim for each medium found. The vector is shared with the fetcher and kept by
    // this coroutine, so the claims last through the packing and not just through one fetch.
    auto held = std::make_shared<std::vector<TempWorkClaim>>();
    // Tries three sources in order: the finished download of the same address, the path stored
    // with the message, then the open-file cache. A path outside the program's folders does not
    // end the search, it only passes on to the next source.
    ArchiveExporter::MediaFetcher find = [copies = downloadedCopies(items), cache, ownFolders](
                                             ArchiveMediaRef ref) -> Task<std::optional<QString>> {
        if (auto own = ownDownloadedCopy(copies, ref.remoteUrl))
            if (auto inside = canonicalFileInsideFolders(*own, ownFolders)) co_return inside;
        if (ref.localPath)
            if (auto inside = canonicalFileInsideFolders(*ref.localPath, ownFolders)) co_return inside;
        if (!cache || ref.remoteUrl.isEmpty()) co_return std::nullopt;
        try {
            // Awaited inside the try so that a failed fetch is caught here and answers none,
            // instead of throwing into the exporter.
            co_return co_await cache->getOrFetch(ref.remoteUrl, ref.fileName);
        } catch (const std::exception& e) {
            kArchiveLog.w("medium not obtained", e);
            co_return std::nullopt;
        }
    };
    ArchiveExporter exporter(
        [db](QString chatId) -> Task<std::vector<MessageRow>> {
            std::vector<MessageRow> rows = co_await loadArchiveRows(*db, chatId);
            // The chat's recalled ids in one read, not a read for each row.
            std::vector<SqlValue> args{chatId};
            // Recalled messages must not return through an archive, so rows whose id has a
            // tombstone are taken out before the exporter sees them. The inner select keeps the
            // answer to this chat's ids.
            const std::vector<SqlRow> gone = co_await db->select(
                QStringLiteral("SELECT message_id FROM recall_tombstones WHERE message_id IN (SELECT id FROM messages WHERE chat_id = ?)"),
                std::move(args));
            if (gone.empty()) co_return rows;
            QSet<QString> recalled;
            for (const SqlRow& r : gone) recalled.insert(r.read<QString>("message_id"));
            std::erase_if(rows, [&recalled](const MessageRow& row) { return recalled.contains(row.id); });
            co_return rows;
        },
        [claims, held, find = std::move(find)](ArchiveMediaRef ref) -> Task<std::optional<QString>> {
            std::optional<QString> file = co_await find(std::move(ref));
            if (file) held->push_back(claims->claim(*file));
            co_return file;
        });
    // Read before sources is moved into the request below. Only an archive of a single chat passes
    // a title for its file name.
    const std::optional<QString> singleTitle = sources.size() == 1 ? std::optional<QString>(sources.front().documentTitle) : std::nullopt;
    try {
        ArchiveExportRequest request{currentAppVersion(), token, std::move(sources), Clock::current().now(),
                                     [this](const ArchiveExportProgress& p) {
                                         if (mounted())
                                             setState(state().copyWith({.done = p.done, .total = p.total, .currentTitle = p.title,
                                                                        .exportPhase = p.phase, .fraction = p.fraction()}));
                                     },
                                     zipPath, userId, offered, staging};
        // Counted from the request, because sources was moved from above and the request itself is
        // moved away on the next line.
        const int64_t n = static_cast<int64_t>(request.sources.size());
        const ArchiveExportOutcome outcome = co_await exporter.exportArchive(std::move(request));
        // A cancel that arrives as the exporter finishes still counts: nothing has reached the
        // downloads yet, and the zip is deleted below.
        if (token->cancelled()) throw ArchiveExportCancelled();
        const ArchiveManifest& m = outcome.manifest;
        const QString landed = downloads->importFile(
            outcome.zipPath, archiveFileName(m.conversationCount, m.firstEmittedAt, m.lastEmittedAt, userId, m.scope, singleTitle));
        // Outside the mounted() test, as the archive has landed whether or not the controller is
        // still there.
        scope.read(downloadsUnseenProvider.notifier)->markLanded();
        if (mounted()) {
            setState(state().copyWith({.phase = ArchiveTaskPhase::done, .done = n, .total = n, .exportOutcome = outcome, .landedPath = landed}));
            scheduleActivityFadeOut();
        }
    } catch (const ArchiveExportCancelled&) {
        if (mounted()) setState(ArchiveTaskState::cancelled());
    } catch (const std::exception& e) {
        fail(e);
    }
    // Reached after success, cancel and failure alike, since the handlers above don't rethrow.
    token_.reset();
    deleteQuietly(staging);
    deleteQuietly(zipPath);
}

Task<void> ChatArchiveImportController::start(QSet<QString> selected, std::vector<ArchiveConversationEntry> entries, QString archivePath)
{
    if (selected.isEmpty() || busy()) co_return;
    ProviderContainer& scope = ref().container();
    std::shared_ptr<AppDatabase> db = co_await openDatabaseOrNone(scope);
    if (!db || scope.read(archiveOwnerUserIdProvider).isEmpty()) {
        if (mounted()) setState(state().copyWith({.phase = ArchiveTaskPhase::error, .errorMessage = QStringLiteral("no-session")}));
        co_return;
    }
    // Follows the order of the archive's entries. A selected id with no entry gets no conversation
    // row here and adds nothing to the expected count.
    std::vector<ArchiveConversationEntry> chosen;
    int64_t expected = 0;
    for (const ArchiveConversationEntry& e : entries)
        if (selected.contains(e.chatId)) {
            chosen.push_back(e);
            expected = addArchiveCount(expected, e.messageCount);
        }
    fade_.cancel();
    auto token = std::make_shared<ZipCancelToken>();
    token_ = token;
    setState({.phase = ArchiveTaskPhase::running, .total = expected});
    const QString folder = QDir(tempFolder()).filePath(QStringLiteral("chat_archive_import_%1").arg(uniqueStamp()));
    const TempWorkClaim folderClaim = scope.read(tempWorkClaimsProvider)->claim(folder);
    auto downloads = scope.read(downloadsProvider.notifier);
    // The media land in the download folder, its names read once for the whole restore.
    auto landing = std::make_shared<ArchiveMediaLanding>([&downloads] {
        // Without a download folder the restore still runs: an empty folder makes the landing
        // place nothing, so the messages come back without landed media.
        try {
            return downloads->folder();
        } catch (const std::exception& e) {
            kArchiveLog.w("no download folder for the restored media", e);
            return QString();
        }
    }());
    try {
        // The rows come before the messages that belong to them, and they stay when the restore
        // fails later. A failure here skips the inner try and goes straight to the outer handlers.
        for (const ArchiveConversationEntry& e : chosen) co_await ensureChatRow(*db, e.chatId, e.type, e.title, e.avatarUrl);
        // Restored messages are stored as messages from another of the user's devices, and
        // only where none of the id is stored: a restore never rewrites what is here.
        auto store = std::make_shared<ArchiveRestoreStore>(repositoryOver<ChatMessageRepository>(db));
        // A lambda taking a vector selects the importer's BatchSink constructor, so lines are
        // stored a batch per transaction. The store is shared because the touched chats are taken
        // from it afterwards. The relocator ignores the chat id: media of different chats land in
        // one folder, kept apart by free names.
        ArchiveImporter importer([store](std::vector<HistorySyncMessage> m) { return store->addMany(std::move(m)); },
                                 [landing](QString file, QString, QString name) -> Task<std::optional<QString>> {
                                     co_return landing->place(file, name);
                                 });
        std::exception_ptr failure;
        ArchiveImportOutcome outcome;
        try {
            ArchiveImportRequest request{token, selected, expected,
                                         [this](int64_t done, int64_t total) {
                                             if (mounted()) setState(state().copyWith({.done = done, .total = total}));
                                         },
                                         folder, archivePath};
            outcome = co_await importer.importArchive(std::move(request));
        } catch (...) {
            // Kept for later, not handled here: what was stored before a failure still has to show
            // in the downloads and open chats, and co_await is not allowed inside a handler.
            failure = std::current_exception();
        }
        // The relocator's copies of messages that were here already are gone again.
        downloads->service().forgetSources(landing->placed());
        downloads->refresh();
        // Open chats show what was stored, also when the restore stopped half-way.
        if (auto resolve = scope.read(chatMessageSinkResolverProvider))
            for (const QString& chatId : store->takeTouchedChatIds())
                if (auto sink = resolve(chatId)) co_await sink->refreshFromDb();
        if (failure) std::rethrow_exception(failure);
        if (mounted()) {
            // Done becomes the number of lines handed to the sink, those skipped as already stored
            // included. The total stays the count the archive's entries gave, so the two can
            // differ.
            setState(state().copyWith({.phase = ArchiveTaskPhase::done, .done = outcome.messages, .importOutcome = outcome}));
            scheduleActivityFadeOut();
        }
    } catch (const ArchiveImportCancelled&) {
        // ArchiveImportCancelled is a runtime_error, so its handler has to stand before the
        // general one, or a cancel would show as an error.
        if (mounted()) setState(ArchiveTaskState::cancelled());
    } catch (const std::exception& e) {
        fail(e);
    }
    token_.reset();
    // Landed media survive this: each is a hard link or a copy in the download folder, and
    // removing the unpacked name leaves its bytes there.
    deleteQuietly(folder);
}

const NotifierProvider<ChatArchiveExportController> chatArchiveExportControllerProvider{"chatArchiveExportController"};
const NotifierProvider<ChatArchiveImportController> chatArchiveImportControllerProvider{"chatArchiveImportController"};
// Empty while nobody is signed in, which both start methods treat as having no session.
const Provider<QString> archiveOwnerUserIdProvider{"archiveOwnerUserId", [](Ref& ref) {
    const AuthState& auth = ref.watch(authProvider);
    return auth.user ? auth.user->id : QString();
}};
// Stands for no transfer running until the port below is bound.
const Provider<bool> archiveHistorySyncBusyProvider{"archiveHistorySyncBusy", [](Ref&) { return false; }};
// History transfer binds it: a running transfer keeps the archive entries closed. Declared after
// its provider in the same file, so the provider is constructed when the declaration runs.
const PortDeclaration archiveHistorySyncBusyPort = declarePort(archiveHistorySyncBusyProvider);
// Empty means the system's temp folder; tempFolder() makes that choice.
const Provider<QString> archiveTempFolderProvider{"archiveTempFolder", [](Ref&) { return QString(); }};
const FutureProvider<std::vector<ArchivableChat>> archivableConversationsProvider{
    "archivableConversations", [](Ref& ref) -> Task<std::vector<ArchivableChat>> {
        // The value is dropped on purpose: watching ties the list to the database provider, so it
        // is loaded anew when that changes. The wait below goes through the container and would
        // not make that tie.
        ref.watch(appDatabaseProvider);
        std::shared_ptr<AppDatabase> db = co_await awaitAppDatabase(ref.container());
        // No database gives an empty list, whereas a failed opening is not caught here and becomes
        // the provider's error.
        if (!db) co_return std::vector<ArchivableChat>{};
        co_return co_await loadArchivableChats(*db);
    }};

// Adds the signed-in user's id and nickname, both empty when nobody is signed in, and leaves the
// rest to archiveChatSourceFor.
ArchiveChatSource buildArchiveChatSource(const ArchivableChat& chat, const AppLocalizations& l10n, ProviderContainer& scope)
{
    const AuthState& auth = scope.read(authProvider);
    return archiveChatSourceFor(chat, l10n, auth.user ? auth.user->id : QString(), auth.user ? auth.user->nickname : QString());
}

ArchiveChatSource archiveChatSourceFor(const ArchivableChat& chat, const AppLocalizations& l10n, const QString& ownId,
                                       const QString& ownName)
{
    const QString docTitle = l10n.archiveMdDocTitle(chat.title);
    const bool group = chat.isGroup();
    const QString title = chat.title;
    // The document is built later, during the export. Capturing by value would copy the whole
    // catalogue through the reference, so only its address is taken, and the catalogue must
    // outlive the returned source. The strings are captured as copies.
    const AppLocalizations* catalogue = &l10n;
    return {chat.chatId, chat.type, chat.title, chat.avatarUrl, docTitle,
            [=](const QList<Message>& messages, const QHash<QString, QStringList>& names) {
                // The time of the list's last message goes into the document's file name; a chat
                // without messages uses 0, as back() needs a non-empty list.
                const int64_t last = messages.isEmpty() ? 0 : messages.back().emittedAt;
                const ExportSenderResolver sender = [=](const Message& m) {
                    // In a direct chat the title is passed along for naming the sender; a group
                    // passes none, because its title names no person.
                    return resolveExportSenderName(group, m, ownId, ownName, group ? QString() : title);
                };
                return ArchiveMarkdownDoc{mergeForwardFileName(docTitle, last),
                                          buildMergeForwardMarkdown(names, title, docTitle, Clock::current().now(), *catalogue, messages, sender)};
            }};
}
