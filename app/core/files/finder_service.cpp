/*
 * Asks the desktop's file manager over D-Bus to show a path, and opens the containing folder if
 * that fails or takes too long. The reply watcher and a timer share one PendingReveal, whose
 * settled flag lets only the first outcome act.
 */
#include "app/core/files/finder_service.h"

#include "app/l10n/app_localizations.h"
#include "platform/time/clock.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <memory>
#include <utility>

namespace {

// One request: the folder opens at most once, when the answer is an error or comes too late.
struct PendingReveal {
    QUrl folder;
    bool settled = false;
    TimerHandle limit;

    void fallBack()
    {
        // exchange sets the flag and returns its old value, so an error arriving after the time
        // limit does not open the folder twice.
        if (std::exchange(settled, true)) return;
        QDesktopServices::openUrl(folder);
    }
};

} // namespace

bool FinderService::revealInFinder(const QString& path, QDBusConnection bus)
{
    if (path.isEmpty()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(QDir::cleanPath(path)).toString()} << QString();
    auto pending = std::make_shared<PendingReveal>();
    pending->folder = QUrl::fromLocalFile(fallbackFolder(path));
    // The bus's own time-out is longer; the wait for an answer is on the program's clock.
    pending->limit = Clock::current().schedule(kAnswerWaitMs, [weak = std::weak_ptr(pending)] {
        if (const std::shared_ptr<PendingReveal> held = weak.lock()) held->fallBack();
    });
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    // This handler owns the request and the timer holds it weakly, so the request does not keep
    // itself alive through its own timer.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [pending](QDBusPendingCallWatcher* done) {
        if (done->isError()) pending->fallBack();
        // Success must settle the request too, or the timer could still open the folder.
        pending->settled = true;
        pending->limit.cancel();
        done->deleteLater();
    });
    return true;
}

QString FinderService::revealLabel(const AppLocalizations& l10n)
{
    return l10n.downloadsRevealInExplorer();
}

QString FinderService::fallbackFolder(const QString& path)
{
    // Cleaning drops a trailing slash, so "/home/u/docs/" gives "/home/u" rather than the folder
    // itself.
    return QFileInfo(QDir::cleanPath(path)).absolutePath();
}
