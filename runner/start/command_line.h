#pragma once
// The runner's reading of its command line: the start-hidden flags, the deep link and the
// arguments handed on to the app library.

#include <QString>
#include <QStringList>

struct RunnerCommandLine {
    bool startHidden = false; // "--hidden" or "--silent" was given
    QString deepLink;         // empty when none
    QStringList appArguments; // every argument but the program and the two flags, in order
};

// `arguments` includes the program path first, which is never used.
RunnerCommandLine parseCommandLine(const QStringList& arguments);

// The first argument after the program that starts with "halvorn:" or holds "://".
QString findDeepLink(const QStringList& arguments);
