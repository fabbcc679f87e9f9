#pragma once
// Shows a file or folder selected in the desktop's file manager (its D-Bus ShowItems); when no
// file manager answers, the containing folder opens instead. One place for every feature.
//
//   FinderService::revealInFinder(path);
//   menu.addAction(FinderService::revealLabel(appL10n()));

#include <QString>

class AppLocalizations;

class FinderService {
public:
    // Nothing for an empty path. True when a file manager took the request.
    static bool revealInFinder(const QString& path);
    static QString revealLabel(const AppLocalizations& l10n);
    // The folder that opens when no file manager answers.
    static QString fallbackFolder(const QString& path);
};
