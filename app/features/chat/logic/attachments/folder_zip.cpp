/*
 * Zips dropped folders one at a time and stages each archive in the chat's attachment draft.
 * zipAndStageFolders queues a batch on the chain kept for its chat id, and folderZipBatch does the
 * work: it publishes progress, awaits the archive, stages it and turns refusals and failures into
 * notices. A folder that is cancelled or fails does not stop those after it, but a host that is no
 * longer mounted ends the batch.
 */
#include "app/features/chat/logic/attachments/folder_zip.h"

#include "app/core/utils/file_size.h"
#include "app/features/chat/logic/attachments/attachment_preparation.h"
#include "platform/async/serial_chain.h"
#include "platform/state/provider_container.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>


namespace {

QHash<QString, std::shared_ptr<SerialChain>>& folderZipChains()
{
    // One map for the whole process, keyed by chat id alone, so batches for the same chat queue up
    // whichever container they came with.
    static QHash<QString, std::shared_ptr<SerialChain>> chains;
    return chains;
}

Task<void> folderZipBatch(ProviderContainer& container, QString chatId, QStringList folders, ZipBatchHost host)
{
    auto progress = container.read(chatComposerZipProgressProvider(chatId).notifier);
    const QString temp = host.tempDir.isEmpty() ? QDir::tempPath() : host.tempDir;
    const QString stamp = QString::number(Clock::current().nowMs());
    // A host without a mounted callback counts as mounted.
    const auto mounted = [&host] { return !host.mounted || host.mounted(); };
    const auto notify = [&host, &mounted](ZipNotice notice) {
        if (mounted() && host.notify) host.notify(notice);
    };
    int skipped = 0;
    for (int i = 0; i < folders.size(); ++i) {
        // Cleaning drops a trailing slash, without which fileName would be empty:
        // "/home/ann/photos/" gives "photos".
        const QString label = QFileInfo(QDir::cleanPath(folders[i])).fileName();
        auto token = std::make_shared<ZipCancelToken>();
        progress->setState(ComposerZipProgress{.folderName = label, .position = i + 1, .batchSize = static_cast<int>(folders.size()), .cancelToken = token});
        // The index keeps folders of the same name in one batch apart: with stamp 5000, the first
        // two pass "5000/0" and "5000/1".
        const QString output = zipOutputPath(zipFileNameFor(label), stamp + u'/' + QString::number(i), temp);
        std::function<void(int64_t, int64_t)> report = [progress, token](int64_t done, int64_t total) {
            applyZipProgress(*progress, token, done, total);
        };
        try {
            // The list is filled before the co_await: GCC 12 cannot keep a braced list's array in
            // the coroutine frame.
            QStringList sources;
            sources.append(folders[i]);
            const ZipResult outcome = co_await createZip(kZipFolderResultLimit, output, std::move(sources), {.cancel = token, .onProgress = std::move(report)});
            skipped += outcome.skipped;
            // The room may have gone during the await; the finished archive is then left unstaged
            // and the remaining folders are not started.
            if (!mounted()) break;
            if (stageComposerAttachments(container, chatId, {PickedFile{outcome.outputPath, QFileInfo(outcome.outputPath).fileName(), outcome.size}}))
                notify({ZipNotice::Kind::capReached, label});
        } catch (const ZipCancelledException&) {
            // Cancelling concerns this folder's token only, so no notice is sent and the next
            // folder starts with a fresh one.
            continue;
        } catch (const ZipRejectedException& e) {
            if (!mounted()) break;
            switch (e.rejection) {
            case ZipRejection::empty: notify({ZipNotice::Kind::empty, label}); break;
            case ZipRejection::resultTooLarge: notify({ZipNotice::Kind::resultTooLarge, label, formatFileSize(kZipFolderResultLimit)}); break;
            case ZipRejection::sourceTooLarge: notify({ZipNotice::Kind::tooLarge, label, formatFileSize(kZipDefaultSourceLimit)}); break;
            }
        } catch (const std::exception&) {
            if (!mounted()) break;
            notify({ZipNotice::Kind::failed, label});
        }
    }
    // Reached after a break as well, so the progress display is cleared however the loop ended.
    progress->setState(std::nullopt);
    // One notice for the batch: 3 skipped entries in one folder and 2 in another are reported as
    // 5.
    if (skipped > 0) notify({ZipNotice::Kind::skipped, {}, {}, skipped});
}

} // namespace

Task<void> zipAndStageFolders(ProviderContainer& container, QString chatId, QStringList folders, ZipBatchHost host)
{
    if (folders.isEmpty()) co_return;
    std::shared_ptr<SerialChain>& chain = folderZipChains()[chatId];
    if (!chain) chain = std::make_shared<SerialChain>();
    // chain refers to a slot in the hash, which a later insertion for another chat may move. This
    // copy stays valid across the await.
    std::shared_ptr<SerialChain> keep = chain;
    // The container is captured by reference and must outlive the queued batch; the id, folders
    // and host are copied.
    auto batch = [&container, chatId, folders, host]() { return folderZipBatch(container, chatId, folders, host); };
    co_await keep->run(batch);
}
