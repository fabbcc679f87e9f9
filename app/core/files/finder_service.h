#pragma once
// Shows a file or folder selected in the desktop's file manager (its D-Bus ShowItems); when no
// file manager answers within 2 s, or it refuses, the containing folder opens instead. Never
// waits: the answer comes back on the event loop. One place for every feature.
//
//   FinderService::revealInFinder(path);
//   menu.addAction(FinderService::revealLabel(appL10n()));

#include <QDBusConnection>
#include <QString>

class AppLocalizations;

class FinderService {
public:
    static constexpr int64_t kAnswerWaitMs = 2000;

    // Nothing for an empty path (false); otherwise true once the request is on its way.
    static bool revealInFinder(const QString& path, QDBusConnection bus = QDBusConnection::sessionBus());
    static QString revealLabel(const AppLocalizations& l10n);
    // The folder that opens when no file manager answers.
    static QString fallbackFolder(const QString& path);
};
