/*
 * Opens files with the desktop's handler and reports failures as a snack on the given widget. A
 * remote file is first fetched through the cache, then takes the same route as a local one. The
 * handlers for opening and revealing are process-wide and reached through references, so replacing
 * one affects every later call.
 */
#include "app/core/viewer/desktop_file_open.h"

#include "app/core/files/finder_service.h"
#include "app/core/files/open_file_cache.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/files/system_file_open.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"

#include <QSet>
#include <QWidget>

namespace {

constexpr Logger kDesktopOpenLog{"files.desktopOpen"};

} // namespace

SystemFileOpener& desktopFileOpener()
{
    static SystemFileOpener opener = [](const QString& path) { return openWithDesktopHandler(path); };
    return opener;
}

SystemFileOpener& desktopFileRevealer()
{
    static SystemFileOpener reveal = [](const QString& path) { return FinderService::revealInFinder(path); };
    return reveal;
}

bool openFileOnDesktop(QWidget* context, const QString& path)
{
    const SystemOpenResult result = openWithSystem(path, desktopFileOpener());
    if (result.type == SystemOpenType::done) return true;
    kDesktopOpenLog.w("the file was not opened: " + result.message.toStdString());
    if (result.type == SystemOpenType::refused) {
        if (context) showAppSnack(context, appL10n().viewerOpenRefusedProgram(), AppSnackType::warning);
        // A refused file is shown in its folder instead, even when there is no widget for the
        // message.
        desktopFileRevealer()(path);
    } else if (context) {
        showAppSnack(context, appL10n().viewerOpenFailedWithReason(result.message), AppSnackType::error);
    }
    return false;
}

// The parameters are held by value because the coroutine outlives the call: the shared pointer
// keeps the cache alive during the fetch, and the QPointer turns null if the widget is destroyed
// meanwhile.
Task<void> openRemoteFileOnDesktop(QPointer<QWidget> context, std::shared_ptr<OpenFileCache> cache, QString url,
                                   std::optional<QString> fileName)
{
    const QString resolved = cache->resolve(url);
    if (resolved.isEmpty()) co_return;
    // Addresses being opened right now: a second click while fetching shows nothing.
    static QSet<QString> opening;
    if (opening.contains(resolved)) co_return;
    // Keyed by the resolved address, so different spellings that resolve alike count as one.
    // Success and failure both remove it; an address left behind could not be opened again while
    // the process runs.
    opening.insert(resolved);
    try {
        const QString path = co_await cache->getOrFetch(std::move(url), std::move(fileName));
        opening.remove(resolved);
        if (context) openFileOnDesktop(context, path);
    } catch (const std::exception& e) {
        opening.remove(resolved);
        kDesktopOpenLog.w("the file could not be fetched", e);
        if (context) showAppSnack(context, appL10n().viewerOpenFailed(humanError(e)), AppSnackType::error);
    }
}
