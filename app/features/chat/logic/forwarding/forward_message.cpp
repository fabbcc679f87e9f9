/*
 * Carries messages, plain text or a file to the chats the user picks. forwardMessages drops empty
 * messages and chooses a route: one message as it is, attachments only, or a Markdown record with
 * its files loose or zipped. The routes share their steps: forwardPick, a download into temporary
 * copies, a confirm panel where one is needed, forwardEach, and showForwardResult. ForwardHost
 * supplies the dialogs, the downloads and the notices, and its mounted state is asked again after
 * waits because the screen can close meanwhile. A Task<bool> yields true exactly when
 * showForwardResult was reached.
 */
#include "app/features/chat/logic/forwarding/forward_message.h"

#include "app/core/files/program_folders.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/env.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/user_cache.h"
#include "app/core/utils/file_size.h"
#include "app/core/utils/map_bounded.h"
#include "app/features/chat/logic/attachments/folder_zip.h"
#include "app/features/chat/logic/conversation_details_cache.h"
#include "app/features/chat/logic/forwarding/forward_files.h"
#include "app/features/chat/logic/forwarding/merge_forward.h"
#include "app/features/chat/logic/messages/message_notifier.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/l10n/app_localizations.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <cmath>

namespace {

constexpr Logger kForwardLog{"chat.forward"};

bool forwardHostMounted(const ForwardHost& host)
{
    // A host without a mounted function counts as present, so callers that have no screen to lose
    // can leave it unset.
    return !host.mounted || host.mounted();
}

void forwardNotify(const ForwardHost& host, ForwardNoticeKind kind, const QString& text)
{
    // Notices for a closed screen are dropped here, so callers need no check of their own before
    // they notify.
    if (host.notify && forwardHostMounted(host)) host.notify(kind, text);
}

QString forwardTempOf(const ForwardHost& host)
{
    return host.tempDir.isEmpty() ? forwardTempDir() : host.tempDir;
}

std::shared_ptr<MessageNotifier> forwardNotifierFor(ProviderContainer& scope, const ForwardTarget& target)
{
    return scope.read(messageProvider(target.conversationId).notifier);
}

// A missing picker, a cancelled one, an empty choice and a screen closed meanwhile all become
// nullopt. Callers therefore test one thing, and the list they go on with has at least one target.
Task<std::optional<QList<ForwardTarget>>> forwardPick(const ForwardHost& host)
{
    if (!host.pickTargets) co_return std::nullopt;
    auto task = host.pickTargets();
    std::optional<QList<ForwardTarget>> targets = co_await std::move(task);
    if (!targets || targets->isEmpty() || !forwardHostMounted(host)) co_return std::nullopt;
    co_return targets;
}

// Sends to every target in turn; a send that throws counts against that target only.
Task<ForwardCounts> forwardEach(ProviderContainer& scope, QList<ForwardTarget> targets,
                                std::function<Task<void>(std::shared_ptr<MessageNotifier>, ForwardTarget)> send)
{
    ForwardCounts counts;
    // The next send starts only after the previous one has finished. Finding the notifier is
    // inside the try as well, so a failure there is also counted, and successes plus failures add
    // up to the number of targets.
    for (const ForwardTarget& target : targets) {
        try {
            auto notifier = forwardNotifierFor(scope, target);
            auto task = send(std::move(notifier), target);
            co_await std::move(task);
            ++counts.successes;
        } catch (const std::exception& e) {
            kForwardLog.w("forward to one target failed", e);
            ++counts.failures;
        }
    }
    co_return counts;
}

int64_t forwardWholeSeconds(std::optional<int64_t> durationMs)
{
    // Rounds to the nearest second, halves upwards: 1499 ms gives 1, 1500 ms gives 2, and a
    // missing duration gives 0.
    return std::llround(static_cast<double>(durationMs.value_or(0)) / 1000.0);
}

// Sends one pulled file as the kind its fragment states, so an image keeps its dimensions and a
// voice message its length. The caption goes with images and files; the audio branch passes none.
// Missing MIME types, names and sizes are filled in here.
Task<void> forwardMediaTo(std::shared_ptr<MessageNotifier> notifier, ForwardTarget target, MediaFragment fragment,
                          QByteArray bytes, QString path, CaptionContent caption)
{
    if (fragment.kind == u"image") {
        auto task = notifier->sendImage(bytes, caption, target.chatType, fragment.height, path,
                                        fragment.mime.value_or(QStringLiteral("image/jpeg")), target.recipientId,
                                        fragment.width);
        co_await std::move(task);
    } else if (fragment.kind == u"audio") {
        auto task = notifier->sendVoice(bytes, target.chatType, forwardWholeSeconds(fragment.duration),
                                        fragment.mime.value_or(QStringLiteral("audio/mp4")), target.recipientId);
        co_await std::move(task);
    } else {
        auto task = notifier->sendFile(caption, target.chatType, fragment.name.value_or(QStringLiteral("file")),
                                       fragment.mime.value_or(QStringLiteral("application/octet-stream")), path,
                                       fragment.size.value_or(bytes.size()), target.recipientId);
        co_await std::move(task);
    }
}

using ForwardItems = std::vector<std::shared_ptr<const OutboundAttachmentItem>>;

ForwardItems forwardItemsFromPulled(const QList<PulledAttachment>& pulled,
                                    std::shared_ptr<const OutboundAttachmentItem> leadingFile = nullptr)
{
    // The order is the leading file, then the images, then the rest, each group in its pulled
    // order. A record with [a.pdf, b.png] gives record, b.png, a.pdf. A fragment without a
    // declared size takes the number of bytes downloaded.
    ForwardItems items;
    if (leadingFile) items.push_back(std::move(leadingFile));
    for (const PulledAttachment& p : pulled)
        if (p.fragment.kind == u"image")
            items.push_back(std::make_shared<OutboundImageItem>(
                p.path, p.bytes, p.fragment.mime.value_or(QStringLiteral("image/jpeg")), p.fragment.width,
                p.fragment.height, p.fragment.size.value_or(p.bytes.size())));
    for (const PulledAttachment& p : pulled)
        if (p.fragment.kind != u"image")
            items.push_back(std::make_shared<OutboundFileItem>(
                p.name, p.path, p.fragment.mime.value_or(QStringLiteral("application/octet-stream")),
                p.fragment.size.value_or(p.bytes.size())));
    return items;
}

QStringList forwardNamesOf(const std::vector<MediaFragment>& fragments)
{
    // The result is matched to the fragments by index, both when the files are pulled and when
    // names are assigned to messages, so every fragment must add exactly one name, even an unnamed
    // one.
    QStringList names;
    for (const MediaFragment& f : fragments) names << f.name.value_or(QStringLiteral("file"));
    return dedupeAttachmentNames(names);
}

// The pulls behind the loader ("Preparing done/total"); none when a download or write failed.
Task<std::optional<QList<PulledAttachment>>> forwardPullWithProgress(ForwardHost host,
                                                                     std::vector<MediaFragment> fragments,
                                                                     QStringList names)
{
    const AppLocalizations& l10n = appL10n();
    const int total = static_cast<int>(fragments.size());
    // The loader opens at 0 of total before the first download; a text shows or updates it and
    // nullopt takes it away.
    if (host.loader) host.loader(l10n.chatForwardPreparing(0, total));
    std::optional<QList<PulledAttachment>> out;
    try {
        auto task = pullForwardAttachments(host, std::move(fragments), names, [host, &l10n](int done, int all) {
            if (host.loader) host.loader(l10n.chatForwardPreparing(done, all));
        });
        out = co_await std::move(task);
    } catch (const std::exception& e) {
        kForwardLog.w("forward pull failed", e);
    }
    // Both outcomes come through here because the exception was caught above, so the loader is not
    // left standing after a failed pull. In that case out is still empty.
    if (host.loader) host.loader(std::nullopt);
    co_return out;
}

struct ForwardPacked {
    QList<PulledAttachment> pulled;
    QString archivePath;
    int64_t archiveSize = 0;
};

// Copies the pulled files into one folder and zips it on a worker; ZipRejectedException passes.
Task<ForwardPacked> forwardPack(ForwardHost host, QList<PulledAttachment> pulled, QString archiveName)
{
    const QString root = createForwardFolder(forwardTempOf(host));
    if (root.isEmpty()) throw std::runtime_error("could not create a forward folder");
    // The files are staged one level below the folder that receives the archive, which keeps the
    // archive from being listed among its own sources.
    const QString staging = QDir(root).filePath(QStringLiteral("items"));
    if (!QDir().mkpath(staging)) throw std::runtime_error("could not create the packing folder");
    // Distinct names can sanitise to one ("a:b" and "a?b"): the staged names are made unique again.
    QStringList names;
    for (const PulledAttachment& p : pulled) names << sanitizeForwardAttachmentName(p.name);
    names = dedupeAttachmentNames(names);
    // QFile::copy refuses to overwrite an existing file, so two equal staged names would make the
    // whole packing fail here instead of silently losing one of them.
    for (qsizetype i = 0; i < pulled.size(); ++i)
        if (!QFile::copy(pulled[i].path, QDir(staging).filePath(names[i])))
            throw std::runtime_error("could not stage " + pulled[i].name.toStdString());
    const QString output = QDir(root).filePath(sanitizeForwardAttachmentName(archiveName));
    // The staged files themselves are the sources, so the entries are their plain names.
    QStringList sources;
    // Hidden and System are asked for because the default listing would leave out files such as
    // ".env", which would then be missing from the archive without any error. Sorting by name
    // fixes the order of the entries.
    for (const QFileInfo& f : QDir(staging).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
        sources.append(f.absoluteFilePath());
    auto task = createZip(kZipFolderResultLimit, output, sources);
    const ZipResult outcome = co_await std::move(task);
    co_return ForwardPacked{std::move(pulled), outcome.outputPath, outcome.size};
}

Task<QString> forwardPeerName(ProviderContainer& scope, QString peerId, QString fallback)
{
    // The fallback is used for an empty id, a missing cache, a failed lookup, a blank name and a
    // name that looks like a user id. A lookup problem therefore never stops the forward.
    if (peerId.isEmpty()) co_return fallback;
    try {
        const auto cache = scope.read(userCacheProvider);
        if (!cache) co_return fallback;
        auto task = cache->getOrFetch(peerId);
        const SessionPeer peer = co_await std::move(task);
        const QString name = peer.name.trimmed();
        if (!name.isEmpty() && !looksLikeUserId(name)) co_return name;
    } catch (const std::exception& e) {
        kForwardLog.w("peer name lookup failed", e);
    }
    co_return fallback;
}

// Every distinct other sender looked up once, concurrently, before the record is built.
Task<ExportSenderResolver> forwardSenderResolver(ProviderContainer& scope, QList<Message> messages, bool isGroup,
                                                 QString peerName)
{
    const AuthState& auth = scope.read(authProvider);
    // The own id and name are copied out before the first co_await, so nothing after a suspension
    // reads through the auth reference. The nickname is preferred and the username stands in when
    // it is empty.
    const QString ownId = auth.user ? auth.user->id : QString();
    const QString ownName = auth.user ? (auth.user->nickname.isEmpty() ? auth.user->username : auth.user->nickname)
                                      : QString();
    // Keeps each sender once, in order of first appearance: senders A, B, A with own id B leave
    // just A.
    std::vector<QString> ids;
    for (const Message& m : messages)
        if (m.senderId != ownId && std::find(ids.begin(), ids.end(), m.senderId) == ids.end()) ids.push_back(m.senderId);
    QHash<QString, QString> resolved;
    // In a group, the group nicknames the details cache already holds come first (no fetch).
    if (isGroup && !messages.isEmpty())
        if (const auto details = scope.read(conversationDetailsCacheProvider)->get(messages.front().chatId))
            for (const ConversationParticipant& p : details->participants)
                if (const QString nick = p.groupNickname.trimmed();
                    !nick.isEmpty() && std::find(ids.begin(), ids.end(), p.userId) != ids.end())
                    resolved.insert(p.userId, nick);
    // Whoever already has a group nickname is taken off the list, which saves the fetch and keeps
    // the fetched name from replacing the nickname.
    std::erase_if(ids, [&](const QString& id) { return resolved.contains(id); });
    const auto cache = scope.read(userCacheProvider);
    if (cache && !ids.empty()) {
        // A lookup that throws, or that finds only an id, yields an empty string, so one unknown
        // sender does not spoil the others. Names and ids are paired by index below, and the empty
        // ones are left out of the map for resolveExportSenderName to deal with.
        auto task = mapBounded(ids, [cache](const QString& id, int) -> Task<QString> {
            try {
                auto fetch = cache->getOrFetch(id);
                const SessionPeer peer = co_await std::move(fetch);
                const QString name = peer.name.trimmed();
                co_return looksLikeUserId(name) ? QString() : name;
            } catch (const std::exception&) {
                co_return QString();
            }
        });
        const std::vector<QString> names = co_await std::move(task);
        for (size_t i = 0; i < ids.size(); ++i)
            if (!names[i].isEmpty()) resolved.insert(ids[i], names[i]);
    }
    // The closure holds copies of all it needs, so it stays usable after this coroutine and its
    // locals are gone.
    co_return [isGroup, ownId, ownName, peerName, resolved](const Message& m) {
        return resolveExportSenderName(isGroup, m, ownId, ownName, peerName, resolved);
    };
}

// The route for attachments without a record: pick, pull, confirm, send. The files are downloaded
// before the panel opens because the panel is given local paths. The seed caption is only a
// proposal; what is sent is the caption the panel returns.
Task<bool> forwardAttachmentsWithConfirm(ProviderContainer& scope, ForwardHost host, QString seedCaption,
                                         std::vector<MediaFragment> fragments, std::function<void()> onDispatched)
{
    auto pickTask = forwardPick(host);
    const std::optional<QList<ForwardTarget>> targets = co_await std::move(pickTask);
    if (!targets) co_return false;
    const QStringList names = forwardNamesOf(fragments);
    auto pullTask = forwardPullWithProgress(host, fragments, names);
    const std::optional<QList<PulledAttachment>> pulled = co_await std::move(pullTask);
    if (!pulled) {
        // A failed pull counts as a failure for every target, so three targets give {0, 3} and the
        // plain error notice.
        showForwardResult(host, {0, static_cast<int>(targets->size())});
        co_return true;
    }
    if (!forwardHostMounted(host) || !host.confirm) co_return false;
    QStringList files;
    for (const PulledAttachment& p : *pulled) files << p.path;
    auto confirmTask = host.confirm(files, seedCaption, mentionSessionForTargets(*targets));
    const std::optional<ForwardConfirmResult> confirmed = co_await std::move(confirmTask);
    if (!confirmed || confirmed->files.isEmpty() || !forwardHostMounted(host)) co_return false;
    QList<PulledAttachment> remaining;
    // The user may take files out in the panel. Matching by path is exact even for files with the
    // same name, since each pulled file lies in a folder of its own.
    for (const PulledAttachment& p : *pulled)
        if (confirmed->files.contains(p.path)) remaining << p;
    if (remaining.isEmpty()) co_return false;
    const CaptionContent caption = confirmed->caption;
    // Runs after the last point where the user can back out and before the first send, so a
    // cancelled panel does not trigger it.
    if (onDispatched) onDispatched();
    auto sendTask = forwardEach(scope, *targets, [remaining, caption](std::shared_ptr<MessageNotifier> n,
                                                                      ForwardTarget t) -> Task<void> {
        // A lone file goes through forwardMediaTo, which keeps a voice message a voice message;
        // two or more go out together in one sendAttachments call. The count is taken after the
        // panel, so removing one of two files switches to the single form.
        if (remaining.size() == 1) {
            const PulledAttachment& p = remaining.first();
            auto task = forwardMediaTo(n, t, p.fragment, p.bytes, p.path, caption);
            co_await std::move(task);
        } else {
            auto task = n->sendAttachments(caption, t.chatType, forwardItemsFromPulled(remaining), t.recipientId);
            co_await std::move(task);
        }
    });
    const ForwardCounts counts = co_await std::move(sendTask);
    showForwardResult(host, counts);
    co_return true;
}

Task<bool> forwardSingle(ProviderContainer& scope, ForwardHost host, Message message, std::function<void()> onDispatched)
{
    // A message that needs the panel joins the attachment route with its own trimmed text as the
    // proposed caption. The rest of this function sends without asking for confirmation.
    if (forwardNeedsPanel(message)) {
        std::vector<MediaFragment> media;
        for (const Fragment& f : message.fragments)
            if (const auto* m = f.as<MediaFragment>()) media.push_back(*m);
        auto task = forwardAttachmentsWithConfirm(scope, host, textOf(message).trimmed(), media, onDispatched);
        co_return co_await std::move(task);
    }
    auto pickTask = forwardPick(host);
    const std::optional<QList<ForwardTarget>> targets = co_await std::move(pickTask);
    if (!targets) co_return false;
    // Here the callback comes before the download, right after the pick, so it has already run
    // when the download fails or the screen closes.
    if (onDispatched) onDispatched();
    const QString text = textOf(message);
    const std::optional<MediaFragment> media = firstMedia(message);
    std::optional<LinkPreviewFragment> preview;
    // Only the first link preview is kept; the condition on preview skips any later one.
    for (const Fragment& f : message.fragments)
        if (const auto* p = f.as<LinkPreviewFragment>(); p && !preview) preview = *p;
    QByteArray bytes;
    QString path;
    if (media) {
        try {
            if (!host.fetch) throw std::runtime_error("no downloader");
            auto fetchTask = host.fetch(Env::resolveFileUrl(media->url));
            bytes = co_await std::move(fetchTask);
            // The media is downloaded and written once, and every target is sent the same bytes
            // and path.
            path = writeForwardTemp(bytes, media->name.value_or(QStringLiteral("forward")), forwardTempOf(host));
        } catch (const std::exception& e) {
            kForwardLog.w("forward download failed", e);
            showForwardResult(host, {0, static_cast<int>(targets->size())});
            co_return true;
        }
        if (!forwardHostMounted(host)) co_return false;
    }
    // Media wins over a preview and a preview over plain text. With media the text becomes its
    // caption, and blank text becomes an empty caption; with a preview the text fragment comes
    // first. The lambda captures by value, so it owns the data while the sends are suspended.
    auto sendTask = forwardEach(scope, *targets, [=](std::shared_ptr<MessageNotifier> n, ForwardTarget t) -> Task<void> {
        if (media) {
            auto task = forwardMediaTo(n, t, *media, bytes, path, forward_caption::text(text));
            co_await std::move(task);
        } else if (preview) {
            std::vector<Fragment> fragments{Fragment(TextFragment{text}), Fragment(*preview)};
            auto task = n->sendComposed(t.chatType, std::move(fragments), {}, t.recipientId);
            co_await std::move(task);
        } else {
            auto task = n->sendText(text, t.chatType, t.recipientId);
            co_await std::move(task);
        }
    });
    const ForwardCounts counts = co_await std::move(sendTask);
    showForwardResult(host, counts);
    co_return true;
}

// Sends the messages as a Markdown record with their attachments, loose or in one zip when pack is
// set. The steps build on each other: the names are settled first because the record and the files
// must agree on them, then the files are pulled and packed, the record is written, the user
// confirms, and the kept items are sent. Failures before the panel show their own notice and end
// with false.
Task<bool> forwardAsDocument(ProviderContainer& scope, ForwardHost host, QList<Message> messages,
                             ForwardBatchOptions options, bool pack)
{
    const AppLocalizations& l10n = appL10n();
    auto pickTask = forwardPick(host);
    const std::optional<QList<ForwardTarget>> targets = co_await std::move(pickTask);
    if (!targets) co_return false;
    // For groups and the self chat the session name is used as it is; only a direct chat needs a
    // lookup for the peer's name.
    QString peerName = options.sessionName;
    if (!options.isGroup && !options.isSelfChat) {
        auto nameTask = forwardPeerName(scope, options.peerId, l10n.chatDefaultSessionName());
        peerName = co_await std::move(nameTask);
    }
    // fragments and owners grow in step, so owners[i] is the message that fragment i came from.
    // With two files in message A and one in B, owners is [A, A, B].
    std::vector<MediaFragment> fragments;
    QStringList owners;
    for (const Message& m : messages)
        for (const MediaFragment& f : carryableAttachmentsOf(m)) {
            fragments.push_back(f);
            owners << m.id;
        }
    // Names are made unique over all messages together, not per message, since the files end up
    // side by side. They are then handed back to the messages through owners, giving A its two
    // names and B its one.
    const QStringList names = forwardNamesOf(fragments);
    QHash<QString, QStringList> namesByMessage;
    for (qsizetype i = 0; i < names.size(); ++i) namesByMessage[owners[i]] << names[i];

    const bool groupLike = options.isGroup || options.isSelfChat;
    const QString title = groupLike ? l10n.chatMergeForwardTitleGroup(options.sessionName)
                                    : l10n.chatMergeForwardTitle1on1(peerName);
    const QString chatLine = options.isSelfChat ? options.sessionName
                             : options.isGroup  ? l10n.chatMergeForwardChatGroup(options.sessionName)
                                                : l10n.chatMergeForwardChatDirect(peerName);
    // The record is named after the title and the time of the last message, and the archive name
    // is derived from it, so the two belong together visibly.
    const QString recordName = mergeForwardFileName(title, messages.isEmpty() ? 0 : messages.last().emittedAt);
    const QString archiveName = mergeForwardArchiveName(recordName);

    // Declared sizes decide before anything is downloaded.
    if (pack && declaredForwardSize(fragments) > kForwardPackSourceLimit) {
        forwardNotify(host, ForwardNoticeKind::warning, l10n.chatForwardZipTooLarge());
        co_return false;
    }
    QList<PulledAttachment> pulled;
    QString archivePath;
    int64_t archiveSize = 0;
    // Messages without attachments skip the download, and with it the loader; pulled then stays
    // empty.
    if (!fragments.empty()) {
        auto pullTask = forwardPullWithProgress(host, fragments, names);
        const std::optional<QList<PulledAttachment>> got = co_await std::move(pullTask);
        if (!got) {
            forwardNotify(host, ForwardNoticeKind::error, l10n.forwardFailed());
            co_return false;
        }
        pulled = *got;
    }
    // A screen closed while the files came in packs nothing.
    if (!forwardHostMounted(host)) co_return false;
    if (pack) {
        if (host.loader) host.loader(l10n.chatForwardPacking());
        std::optional<ForwardPacked> packed;
        // A rejected zip is kept apart from other failures because it gets a warning that explains
        // the size, while anything else gets the general error. The handlers only store the
        // outcome, so the loader below is closed before any notice appears.
        std::optional<ZipRejectedException> rejected;
        try {
            auto packTask = forwardPack(host, pulled, archiveName);
            packed = co_await std::move(packTask);
        } catch (const ZipRejectedException& e) {
            rejected = e;
        } catch (const std::exception& e) {
            kForwardLog.w("forward packing failed", e);
        }
        if (host.loader) host.loader(std::nullopt);
        if (rejected) {
            // Only this rejection reports the size reached; the others share the text of the check
            // on declared sizes.
            if (rejected->rejection == ZipRejection::resultTooLarge)
                forwardNotify(host, ForwardNoticeKind::warning,
                              l10n.chatForwardZipResultTooLarge(formatFileSize(rejected->bytes)));
            else
                forwardNotify(host, ForwardNoticeKind::warning, l10n.chatForwardZipTooLarge());
            co_return false;
        }
        if (!packed) {
            forwardNotify(host, ForwardNoticeKind::error, l10n.forwardFailed());
            co_return false;
        }
        archivePath = packed->archivePath;
        archiveSize = packed->archiveSize;
    }
    if (!forwardHostMounted(host)) co_return false;

    auto resolverTask = forwardSenderResolver(scope, messages, options.isGroup, peerName);
    const ExportSenderResolver resolver = co_await std::move(resolverTask);
    if (!forwardHostMounted(host)) co_return false;
    const QString record = buildMergeForwardMarkdown(namesByMessage, chatLine, title, Clock::current().now(), l10n,
                                                     messages, resolver);
    QString recordPath;
    try {
        // The record has to be on disk before the panel opens, because the panel is given file
        // paths and the record is one of them.
        recordPath = writeForwardTemp(record.toUtf8(), recordName, forwardTempOf(host));
    } catch (const std::exception& e) {
        kForwardLog.w("writing the forward record failed", e);
        forwardNotify(host, ForwardNoticeKind::error, l10n.forwardFailed());
        co_return false;
    }
    const int64_t recordSize = QFileInfo(recordPath).size();
    if (!forwardHostMounted(host) || !host.confirm) co_return false;

    // The record comes first, followed by either the one archive or the loose files. These same
    // path strings are how the panel's answer is read back below.
    QStringList files{recordPath};
    if (pack) files << archivePath;
    else
        for (const PulledAttachment& p : pulled) files << p.path;
    auto confirmTask = host.confirm(files, QString(), mentionSessionForTargets(*targets));
    const std::optional<ForwardConfirmResult> confirmed = co_await std::move(confirmTask);
    if (!confirmed || confirmed->files.isEmpty() || !forwardHostMounted(host)) co_return false;

    const bool recordKept = confirmed->files.contains(recordPath);
    // With pack set this stays empty on purpose: the files are already inside the archive and
    // would otherwise be sent twice.
    QList<PulledAttachment> remaining;
    if (!pack)
        for (const PulledAttachment& p : pulled)
            if (confirmed->files.contains(p.path)) remaining << p;
    std::shared_ptr<const OutboundAttachmentItem> archiveItem;
    if (pack && confirmed->files.contains(archivePath))
        archiveItem = std::make_shared<OutboundFileItem>(archiveName, archivePath, QStringLiteral("application/zip"),
                                                         archiveSize);
    // The panel may return a non-empty list that matches none of the offered files; there is then
    // nothing to send.
    if (!recordKept && remaining.isEmpty() && !archiveItem) co_return false;
    std::shared_ptr<const OutboundAttachmentItem> recordItem;
    if (recordKept)
        recordItem = std::make_shared<OutboundFileItem>(recordName, recordPath, QStringLiteral("text/markdown"), recordSize);
    // The final order is record, images, other files, archive. A removed record is a null pointer,
    // which forwardItemsFromPulled skips, so items never holds a null.
    ForwardItems items = forwardItemsFromPulled(remaining, recordItem);
    if (archiveItem) items.push_back(archiveItem);
    const CaptionContent caption = confirmed->caption;

    if (options.onDispatched) options.onDispatched();
    auto sendTask = forwardEach(scope, *targets, [=](std::shared_ptr<MessageNotifier> n, ForwardTarget t) -> Task<void> {
        // Comparing pointers tells whether the lone item is the record or the archive. Both were
        // created as OutboundFileItem, which is what makes the static_cast valid; an item of
        // another origin could be an image.
        if (items.size() == 1 && (items.front() == recordItem || items.front() == archiveItem)) {
            const auto* file = static_cast<const OutboundFileItem*>(items.front().get());
            auto task = n->sendFile(caption, t.chatType, file->fileName, file->mime, file->localPath, file->sizeBytes,
                                    t.recipientId);
            co_await std::move(task);
        } else if (items.size() == 1) {
            // The one item is neither record nor archive, so it was built from the only entry in
            // remaining. Sending from that entry keeps the media kind, which the item list reduces
            // to image or file.
            const PulledAttachment& p = remaining.first();
            auto task = forwardMediaTo(n, t, p.fragment, p.bytes, p.path, caption);
            co_await std::move(task);
        } else {
            auto task = n->sendAttachments(caption, t.chatType, items, t.recipientId);
            co_await std::move(task);
        }
    });
    const ForwardCounts counts = co_await std::move(sendTask);
    showForwardResult(host, counts);
    co_return true;
}

} // namespace

void showForwardResult(const ForwardHost& host, ForwardCounts counts)
{
    const AppLocalizations& l10n = appL10n();
    // {3, 0} shows success, {2, 1} the partial result with both numbers, {0, 3} the error. Zero
    // targets would read as success, but forwardPick does not let an empty list through.
    if (counts.failures == 0) forwardNotify(host, ForwardNoticeKind::success, l10n.forwardDone());
    else if (counts.successes > 0)
        forwardNotify(host, ForwardNoticeKind::warning, l10n.forwardPartialResult(counts.successes, counts.failures));
    else forwardNotify(host, ForwardNoticeKind::error, l10n.forwardFailed());
}

int64_t declaredForwardSize(const std::vector<MediaFragment>& fragments)
{
    int64_t total = 0;
    // A fragment without a size adds 0, so sizes of 10, none and 5 give 15. The sum is what the
    // messages declare, not what a download will bring.
    for (const MediaFragment& f : fragments) total += f.size.value_or(0);
    return total;
}

Task<QList<PulledAttachment>> pullForwardAttachments(ForwardHost host, std::vector<MediaFragment> fragments,
                                                     QStringList names, std::function<void(int, int)> progress)
{
    const int total = static_cast<int>(fragments.size());
    // The counter is shared by all downloads and counts completions, not positions: if the third
    // file finishes first, progress reports 1. It lives in a shared_ptr because each task needs
    // the same number.
    auto done = std::make_shared<int>(0);
    const QString tempDir = forwardTempOf(host);
    auto task = mapBounded(fragments, [host, names, progress, done, total, tempDir](const MediaFragment& f,
                                                                                     int i) -> Task<PulledAttachment> {
        if (!host.fetch) throw std::runtime_error("no downloader");
        // Once the screen is gone the downloads still waiting are not started.
        if (!forwardHostMounted(host)) throw std::runtime_error("the forwarding screen closed");
        auto fetchTask = host.fetch(Env::resolveFileUrl(f.url));
        QByteArray bytes = co_await std::move(fetchTask);
        // Asked again after the download, so nothing is written to disk for a screen that closed
        // meanwhile.
        if (!forwardHostMounted(host)) throw std::runtime_error("the forwarding screen closed");
        // value(i) gives an empty string when names is too short instead of reading past the end,
        // and writeForwardTemp then falls back to its default file name.
        const QString path = writeForwardTemp(bytes, names.value(i), tempDir);
        ++*done;
        if (progress) progress(*done, total);
        co_return PulledAttachment{f, names.value(i), path, std::move(bytes)};
    });
    std::vector<PulledAttachment> results = co_await std::move(task);
    co_return QList<PulledAttachment>(results.begin(), results.end());
}

Task<QByteArray> fetchForwardBytes(QString url)
{
    // One client is created on the first call and shared by later ones; it is never deleted, so no
    // destructor runs at program exit. Connecting may take 15 seconds and receiving 120.
    static HttpClient* client = new HttpClient({.connectTimeoutMs = 15'000, .receiveTimeoutMs = 120'000});
    auto task = client->send(HttpRequestOptions::get(url));
    const HttpClientResponse response = co_await std::move(task);
    co_return response.body;
}

Task<bool> forwardMessage(ProviderContainer& scope, ForwardHost host, Message message)
{
    auto task = forwardMessages(scope, std::move(host), {std::move(message)});
    co_return co_await std::move(task);
}

Task<bool> forwardMessages(ProviderContainer& scope, ForwardHost host, QList<Message> messages, ForwardBatchOptions options)
{
    // Keeps messages with media or with any text at all. The text is not trimmed here, so one made
    // only of spaces stays. After the check below the routes can rely on at least one message.
    QList<Message> kept;
    for (const Message& m : messages)
        if (firstMedia(m) || !textOf(m).isEmpty()) kept << m;
    if (kept.isEmpty()) {
        forwardNotify(host, ForwardNoticeKind::warning, appL10n().forwardEmptyMessage());
        co_return false;
    }
    switch (classifyBatchForward(kept)) {
    case BatchForwardShape::single: {
        auto task = forwardSingle(scope, host, kept.first(), options.onDispatched);
        co_return co_await std::move(task);
    }
    case BatchForwardShape::attachmentsOnly: {
        // Attachments of all messages are joined into one list in message order, which loses their
        // owners; only the document route keeps track of those.
        std::vector<MediaFragment> all;
        for (const Message& m : kept)
            for (const MediaFragment& f : carryableAttachmentsOf(m)) all.push_back(f);
        auto task = forwardAttachmentsWithConfirm(scope, host, batchForwardSeedCaption(kept), all, options.onDispatched);
        co_return co_await std::move(task);
    }
    case BatchForwardShape::zipped: {
        auto task = forwardAsDocument(scope, host, kept, options, true);
        co_return co_await std::move(task);
    }
    case BatchForwardShape::markdown:
    // Both Markdown shapes leave the switch for the same call below. It collects the attachments
    // itself, so it needs no hint whether there are any; false means they are sent loose.
    case BatchForwardShape::markdownWithAttachments:
        break;
    }
    auto task = forwardAsDocument(scope, host, kept, options, false);
    co_return co_await std::move(task);
}

Task<bool> forwardText(ProviderContainer& scope, ForwardHost host, QString text)
{
    // Checked before the picker, so the user is not asked for targets when there is nothing to
    // send.
    if (text.isEmpty()) {
        forwardNotify(host, ForwardNoticeKind::warning, appL10n().forwardEmptyMessage());
        co_return false;
    }
    auto pickTask = forwardPick(host);
    const std::optional<QList<ForwardTarget>> targets = co_await std::move(pickTask);
    if (!targets) co_return false;
    auto sendTask = forwardEach(scope, *targets, [text](std::shared_ptr<MessageNotifier> n, ForwardTarget t) -> Task<void> {
        auto task = n->sendText(text, t.chatType, t.recipientId);
        co_await std::move(task);
    });
    const ForwardCounts counts = co_await std::move(sendTask);
    showForwardResult(host, counts);
    co_return true;
}

Task<void> forwardLocalFile(ProviderContainer& scope, ForwardHost host, QString path, std::optional<QString> displayName,
                            bool withCaption)
{
    const AppLocalizations& l10n = appL10n();
    auto pickTask = forwardPick(host);
    const std::optional<QList<ForwardTarget>> targets = co_await std::move(pickTask);
    if (!targets) co_return;
    // Checked after the picker, so a file deleted while it was open is noticed too.
    if (!QFileInfo::exists(path)) {
        forwardNotify(host, ForwardNoticeKind::error, l10n.forwardFileMissing());
        co_return;
    }
    const QString name = displayName && !displayName->isEmpty() ? *displayName : forwardFileNameOfPath(path);
    CaptionContent caption;
    if (withCaption) {
        // With a caption wanted, a host without a confirm panel ends the forward quietly. The
        // panel's file list is only tested for being empty, as the one file offered is either kept
        // or removed.
        if (!host.confirm) co_return;
        auto confirmTask = host.confirm({path}, QString(), mentionSessionForTargets(*targets));
        const std::optional<ForwardConfirmResult> confirmed = co_await std::move(confirmTask);
        if (!confirmed || confirmed->files.isEmpty() || !forwardHostMounted(host)) co_return;
        caption = confirmed->caption;
    }
    const QString mime = mimeForFileExt(name);
    QByteArray bytes;
    std::optional<QSize> imageSize;
    // The shown name decides whether to try the file as an image, and decoding decides whether it
    // is sent as one. A .heic file that Qt has no plugin for, or a damaged .png, leaves imageSize
    // empty and goes out as an ordinary file.
    if (isForwardImageExt(name)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull()) imageSize = image.size();
    }
    const int64_t size = QFileInfo(path).size();
    auto sendTask = forwardEach(scope, *targets, [=](std::shared_ptr<MessageNotifier> n, ForwardTarget t) -> Task<void> {
        if (imageSize) {
            auto task = n->sendImage(bytes, caption, t.chatType, imageSize->height(), path, forwardImageMimeFromName(name),
                                     t.recipientId, imageSize->width());
            co_await std::move(task);
        } else {
            auto task = n->sendFile(caption, t.chatType, name, mime, path, size, t.recipientId);
            co_await std::move(task);
        }
    });
    const ForwardCounts counts = co_await std::move(sendTask);
    showForwardResult(host, counts);
}

Task<void> forwardRemoteFile(ProviderContainer& scope, ForwardHost host, QString fileName,
                             std::optional<QString> localPath, QString url)
{
    const AppLocalizations& l10n = appL10n();
    // A stored path may name any file of the user's (a record from elsewhere wrote it): only a
    // copy in the program's own folders is sent as it is; else the service's file is.
    if (localPath && isInsideProgramFolders(scope, *localPath)) {
        // Nothing is downloaded in this case; the url is ignored, and a copy that has vanished is
        // reported by forwardLocalFile.
        auto task = forwardLocalFile(scope, host, *localPath);
        co_await std::move(task);
        co_return;
    }
    if (url.isEmpty()) {
        forwardNotify(host, ForwardNoticeKind::warning, l10n.forwardNoFileToForward());
        co_return;
    }
    // This route downloads before it asks for targets, unlike forwardSingle, so the notice tells
    // the user why no picker appears yet.
    forwardNotify(host, ForwardNoticeKind::info, l10n.sharePreparing());
    QString path;
    try {
        if (!host.fetch) throw std::runtime_error("no downloader");
        auto fetchTask = host.fetch(Env::resolveFileUrl(url));
        const QByteArray bytes = co_await std::move(fetchTask);
        path = writeTempForForward(bytes, fileName, forwardTempOf(host));
    } catch (const std::exception& e) {
        forwardNotify(host, ForwardNoticeKind::error, l10n.forwardFetchMediaFailed(humanError(e)));
        co_return;
    }
    // Without this check the picker would be opened for a screen that closed during the download.
    if (!forwardHostMounted(host)) co_return;
    auto task = forwardLocalFile(scope, host, path);
    co_await std::move(task);
}
