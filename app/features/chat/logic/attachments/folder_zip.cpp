#include "app/features/chat/logic/attachments/folder_zip.h"

#include "app/core/utils/file_size.h"
#include "app/features/chat/logic/attachments/attachment_preparation.h"
#include "platform/async/serial_chain.h"
#include "platform/async/worker.h"
#include "platform/state/provider_container.h"
#include "platform/time/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <zip.h>

QString zipFileNameFor(const QString& folderName)
{
    QString name = folderName.trimmed();
    if (name.isEmpty() || name == u"." || name == u"..") return QStringLiteral("archive.zip");
    for (QChar& c : name)
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('_');
    return name + QStringLiteral(".zip");
}

namespace {

struct FolderZipState {
    const std::atomic<bool>* cancelled;
    const std::function<void(int64_t, int64_t)>* progress;
    int64_t total;
};

void folderZipProgress(zip_t*, double fraction, void* ud)
{
    auto* s = static_cast<FolderZipState*>(ud);
    if (*s->progress) (*s->progress)(static_cast<int64_t>(fraction * s->total), s->total);
}

int folderZipCancel(zip_t*, void* ud) { return static_cast<FolderZipState*>(ud)->cancelled->load() ? 1 : 0; }

} // namespace

ZipOutcome createZipBlocking(const QString& folder, const QString& output, int64_t maxResult, int64_t sourceLimit,
                             const std::atomic<bool>& cancelled, const std::function<void(int64_t, int64_t)>& progress)
{
    const QDir root(folder);
    if (!root.exists()) throw std::runtime_error("the folder is gone");
    struct Entry {
        QString path;
        QString name;
    };
    std::vector<Entry> entries;
    int skipped = 0;
    int64_t total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (cancelled.load()) throw ZipCancelledException();
        if (info.isSymLink() && !info.exists()) {
            ++skipped;
            continue;
        }
        QFile probe(path);
        if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
            ++skipped;
            continue;
        }
        total += info.size();
        if (total > sourceLimit) throw ZipRejectedException(ZipRejectedException::Reason::sourceTooLarge);
        entries.push_back({path, root.relativeFilePath(path)});
    }
    if (entries.empty()) throw ZipRejectedException(ZipRejectedException::Reason::empty);
    QDir().mkpath(QFileInfo(output).absolutePath());
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(output).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot create the archive");
    FolderZipState state{&cancelled, &progress, total};
    zip_register_progress_callback_with_state(archive, 0.01, folderZipProgress, nullptr, &state);
    zip_register_cancel_callback_with_state(archive, folderZipCancel, nullptr, &state);
    for (const Entry& e : entries) {
        zip_source_t* source = zip_source_file(archive, QFile::encodeName(e.path).constData(), 0, -1);
        if (!source || zip_file_add(archive, e.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            if (source) zip_source_free(source);
            ++skipped;
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        QFile::remove(output);
        if (cancelled.load()) throw ZipCancelledException();
        throw std::runtime_error("cannot write the archive");
    }
    if (cancelled.load()) {
        QFile::remove(output);
        throw ZipCancelledException();
    }
    if (const int64_t written = QFileInfo(output).size(); written > maxResult) {
        QFile::remove(output);
        throw ZipRejectedException(ZipRejectedException::Reason::resultTooLarge, written);
    }
    return {output, skipped};
}

Task<ZipOutcome> createZip(QString folder, QString output, std::shared_ptr<ZipCancelToken> token,
                           std::function<void(int64_t, int64_t)> progress, int64_t maxResult, int64_t sourceLimit)
{
    auto cancelled = std::make_shared<std::atomic<bool>>(token && token->cancelled());
    if (token) token->onCancel([cancelled] { cancelled->store(true); });
    // Progress comes from the worker; it is handed to the UI thread.
    QPointer<QCoreApplication> app(QCoreApplication::instance());
    auto onWorker = [progress, app, token](int64_t done, int64_t total) {
        if (!progress || !app) return;
        QMetaObject::invokeMethod(app, [progress, token, done, total] {
            if (!token || !token->cancelled()) progress(done, total);
        }, Qt::QueuedConnection);
    };
    auto work = [folder, output, maxResult, sourceLimit, cancelled, onWorker] {
        return createZipBlocking(folder, output, maxResult, sourceLimit, *cancelled, onWorker);
    };
    ZipOutcome outcome = co_await runOnWorker(std::move(work));
    if (token && token->cancelled()) {
        QFile::remove(outcome.path);
        throw ZipCancelledException();
    }
    co_return outcome;
}

namespace {

QHash<QString, std::shared_ptr<SerialChain>>& folderZipChains()
{
    static QHash<QString, std::shared_ptr<SerialChain>> chains;
    return chains;
}

Task<void> folderZipBatch(ProviderContainer& container, QString chatId, QStringList folders, ZipBatchHost host)
{
    auto progress = container.read(chatComposerZipProgressProvider(chatId).notifier);
    const QString temp = host.tempDir.isEmpty() ? QDir::tempPath() : host.tempDir;
    const QString stamp = QString::number(Clock::current().nowMs());
    const auto mounted = [&host] { return !host.mounted || host.mounted(); };
    const auto notify = [&host, &mounted](ZipNotice notice) {
        if (mounted() && host.notify) host.notify(notice);
    };
    int skipped = 0;
    for (int i = 0; i < folders.size(); ++i) {
        const QString label = QFileInfo(QDir::cleanPath(folders[i])).fileName();
        auto token = std::make_shared<ZipCancelToken>();
        progress->setState(ComposerZipProgress{.folderName = label, .position = i + 1, .batchSize = static_cast<int>(folders.size()), .cancelToken = token});
        const QString output = QDir(temp).filePath(QStringLiteral("zip_out/%1/%2/%3").arg(stamp).arg(i).arg(zipFileNameFor(label)));
        std::function<void(int64_t, int64_t)> report = [progress, token](int64_t done, int64_t total) {
            applyZipProgress(*progress, token, done, total);
        };
        try {
            const ZipOutcome outcome = co_await createZip(folders[i], output, token, std::move(report));
            skipped += outcome.skipped;
            if (!mounted()) break;
            if (stageComposerAttachments(container, chatId, {PickedFile{outcome.path, QFileInfo(outcome.path).fileName(), QFileInfo(outcome.path).size()}}))
                notify({ZipNotice::Kind::capReached, label});
        } catch (const ZipCancelledException&) {
            continue;
        } catch (const ZipRejectedException& e) {
            if (!mounted()) break;
            switch (e.reason) {
            case ZipRejectedException::Reason::empty: notify({ZipNotice::Kind::empty, label}); break;
            case ZipRejectedException::Reason::resultTooLarge: notify({ZipNotice::Kind::resultTooLarge, label, formatFileSize(kZipResultLimit)}); break;
            case ZipRejectedException::Reason::sourceTooLarge: notify({ZipNotice::Kind::tooLarge, label, formatFileSize(kZipSourceLimit)}); break;
            }
        } catch (const std::exception&) {
            if (!mounted()) break;
            notify({ZipNotice::Kind::failed, label});
        }
    }
    progress->setState(std::nullopt);
    if (skipped > 0) notify({ZipNotice::Kind::skipped, {}, {}, skipped});
}

} // namespace

Task<void> zipAndStageFolders(ProviderContainer& container, QString chatId, QStringList folders, ZipBatchHost host)
{
    if (folders.isEmpty()) co_return;
    std::shared_ptr<SerialChain>& chain = folderZipChains()[chatId];
    if (!chain) chain = std::make_shared<SerialChain>();
    std::shared_ptr<SerialChain> keep = chain;
    auto batch = [&container, chatId, folders, host]() { return folderZipBatch(container, chatId, folders, host); };
    co_await keep->run(batch);
}
