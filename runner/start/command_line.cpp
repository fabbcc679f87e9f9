/*
 * Reads the same arguments twice: one pass picks the deep link, the other takes out the
 * hidden-start flags and keeps the rest.
 */
#include "runner/start/command_line.h"

QString findDeepLink(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg.startsWith(QLatin1String("halvorn:")) || arg.contains(QLatin1String("://"))) return arg;
    }
    return QString();
}

RunnerCommandLine parseCommandLine(const QStringList& arguments)
{
    RunnerCommandLine line;
    line.deepLink = findDeepLink(arguments);
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == QLatin1String("--hidden") || arg == QLatin1String("--silent")) {
            line.startHidden = true;
            continue;
        }
        // The deep link is not taken out, so it appears here as well as in deepLink.
        line.appArguments.append(arg);
    }
    return line;
}
