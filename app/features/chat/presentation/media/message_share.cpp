/*
 * Offers an outgoing message's content for sharing through a small context menu: text can be
 * copied, and a file can be copied or revealed in its folder. A whole message is first reduced to
 * one media fragment or its text, then handed to the file or text routine. The file routine
 * settles on a local path, downloading into the temporary folder when needed, before it builds the
 * menu. Menu actions start detached tasks, so they hold their own copies of what they use.
 * Failures caught here end as a log entry and a notice.
 */
#include "app/features/chat/presentation/media/message_share.h"

#include "app/core/files/finder_service.h"
#include "app/core/files/program_folders.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/network/env.h"
#include "app/core/widgets/desktop/desktop_context_menu.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/resilient_copy.h"
#include "app/features/chat/logic/attachments/attachment_clipboard.h"
#include "app/features/chat/logic/attachments/media_providers.h"
#include "app/features/chat/logic/forwarding/forward_message.h"
#include "app/features/chat/logic/transcript/bubble_content.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <stdexcept>

namespace {

constexpr Logger kShareLog{"chat.share"};

// The pointer turns null when the widget is destroyed, so a notice that arrives after a long wait
// is dropped.
void shareNotice(const QPointer<QWidget>& context, const QString& text, AppSnackType type)
{
    if (context) showAppSnack(context, text, type);
}

void shareFailedNotice(const QPointer<QWidget>& context, const std::exception& e)
{
    // Logged before the notice, so the failure is recorded even when the widget is gone.
    kShareLog.w("sharing failed", e);
    shareNotice(context, appL10n().shareFailed(humanError(e)), AppSnackType::error);
}

bool shareableKind(const QString& kind)
{
    return kind == u"image" || kind == u"file" || kind == u"audio" || kind == u"video";
}

// Microseconds of the clock, never the same twice in one run.
int64_t shareMicros()
{
    static int64_t last = 0;
    // With the clock at 5 ms the first call gives 5000 and a second in the same millisecond 5001.
    // If the clock is set back, the count goes on from the last value.
    last = std::max(last + 1, Clock::current().nowMs() * 1000);
    return last;
}

// A new file only: the temporary folder is shared with other processes (another Halvorn at the
// same microsecond, or a link someone placed under the name), so an existing name is never
// written through but the next one taken.
QString writeShareFile(const QString& fileName, const QByteArray& bytes)
{
    constexpr int kTries = 16;
    QString error;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const QString path = shareTempFilePath(QDir::tempPath(), shareMicros(), fileName);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            error = file.errorString();
            // The link test stands apart because exists() follows links and answers false for a
            // dangling one. A taken name leads to another try with a new number; other errors,
            // such as a missing folder, would only repeat and end the loop.
            if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) continue;
            break;
        }
        // Writes are buffered, so a full disk may show only at the flush. The partial file is
        // removed rather than left behind.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            error = file.errorString();
            file.remove();
            break;
        }
        return path;
    }
    // Reached after a hard error or when every try met a taken name; error holds the last reason.
    // shareOutgoingFile catches this and shows it.
    throw std::runtime_error("the file could not be written: " + error.toStdString());
}

// Parameters are taken by value so they live in the coroutine's frame after the menu and its
// callback are gone.
Task<void> copyShareFile(QPointer<QWidget> context, std::shared_ptr<AttachmentClipboard> clipboard, QString fileName, QString path)
{
    auto copying = clipboard->copy({.fileName = fileName, .localPath = path});
    const bool done = co_await std::move(copying);
    shareNotice(context, done ? appL10n().commonCopied() : appL10n().commonCopyFileFailed(), done ? AppSnackType::success : AppSnackType::error);
}

Task<void> copyShareText(QPointer<QWidget> context, QString text)
{
    if (!context) co_return;
    auto copying = copyTextResiliently(context, std::move(text));
    co_await std::move(copying);
}

} // namespace

QString shareTempFilePath(const QString& folder, int64_t micros, const QString& fileName)
{
    // Every other character becomes an underscore, slashes included, so the name cannot lead into
    // another folder: "my file/1.pdf" at 5000 in /tmp gives "/tmp/share_5000_my_file_1.pdf".
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString safe = fileName;
    safe.replace(unsafe, QStringLiteral("_"));
    return folder + QStringLiteral("/share_") + QString::number(micros) + QLatin1Char('_') + safe;
}

Task<void> shareOutgoingMessage(QPointer<QWidget> context, ProviderContainer& scope, Message message, QRect origin)
{
    try {
        const QString text = textOf(message);
        std::optional<MediaFragment> media;
        // The first shareable fragment wins; later ones are passed over.
        for (const Fragment& f : message.fragments)
            if (const auto* m = f.as<MediaFragment>(); m && !media && shareableKind(m->kind)) media = *m;
        if (text.isEmpty() && !media) {
            shareNotice(context, appL10n().shareEmptyMessage(), AppSnackType::warning);
            co_return;
        }
        if (!media) {
            co_await shareOutgoingText(context, text, origin);
            co_return;
        }
        // The media alone: any text of the message stays behind.
        co_await shareOutgoingFile(context, scope, media->name.value_or(QStringLiteral("share")), media->mime.value_or(QString()), media->url,
                                   media->localPath, origin);
    } catch (const std::exception& e) {
        shareFailedNotice(context, e);
    }
}

Task<void> shareOutgoingFile(QPointer<QWidget> context, ProviderContainer& scope, QString fileName, QString mime, QString url,
                             std::optional<QString> localPath, QRect origin)
{
    (void)mime; // the copy names the file; nothing here reads its type
    try {
        // A stored path may name any file of the user's (a record from elsewhere wrote it): only
        // a copy in the program's own folders is shared as it is; else the service's file is.
        QString path = localPath ? canonicalFileInsideFolders(*localPath, programFolders(scope)).value_or(QString()) : QString();
        // Empty when there was no local path or it was not accepted, so both cases fall back to
        // the URL.
        if (path.isEmpty()) {
            if (url.isEmpty()) {
                shareNotice(context, appL10n().shareNoFile(), AppSnackType::warning);
                co_return;
            }
            shareNotice(context, appL10n().sharePreparing(), AppSnackType::info);
            auto fetching = fetchForwardBytes(Env::resolveFileUrl(url));
            const QByteArray bytes = co_await std::move(fetching);
            path = writeShareFile(fileName, bytes);
            // The widget may have been destroyed during the download.
            if (!context) co_return;
        }
        std::shared_ptr<AttachmentClipboard> clipboard = scope.read(attachmentClipboardProvider);
        // The copy carries the original file name, not the temporary one with its prefix and
        // underscores.
        QList<ContextMenuItem> items{
            {.label = appL10n().chatSelectionCopy(),
             .onTap = [context, clipboard, fileName, path] { fireAndForget("share.copyFile", copyShareFile(context, clipboard, fileName, path)); }},
            {.label = FinderService::revealLabel(appL10n()), .onTap = [path] { FinderService::revealInFinder(path); }}};
        // Also covers the local path, which skips the check after the download.
        if (!context) co_return;
        co_await showDesktopContextMenu(context, origin.topLeft(), std::move(items));
    } catch (const std::exception& e) {
        shareFailedNotice(context, e);
    }
}

Task<void> shareOutgoingText(QPointer<QWidget> context, QString text, QRect origin)
{
    try {
        // shareOutgoingMessage never passes empty text, but a direct caller may.
        if (text.isEmpty()) {
            shareNotice(context, appL10n().shareNoContent(), AppSnackType::warning);
            co_return;
        }
        if (!context) co_return;
        QList<ContextMenuItem> items{{.label = appL10n().chatSelectionCopy(), .onTap = [context, text] {
            fireAndForget("share.copyText", copyShareText(context, text));
        }}};
        co_await showDesktopContextMenu(context, origin.topLeft(), std::move(items));
    } catch (const std::exception& e) {
        shareFailedNotice(context, e);
    }
}
