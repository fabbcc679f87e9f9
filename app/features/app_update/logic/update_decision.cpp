/*
 * Turns two build numbers into an update decision; version names play no part.
 */
#include "app/features/app_update/logic/update_decision.h"

UpdateDecision decideUpdate(int64_t localBuild, const RemoteAppVersion& remote)
{
    if (localBuild >= remote.versionCode) return UpdateNone{};
    // With local 7, remote 9 and minimum 8, the update is forced; with minimum 7 it is optional.
    return UpdateAvailable{remote, localBuild < remote.minVersionCode};
}

int64_t localBuildNumberOf(const QString& applicationVersion)
{
    const qsizetype plus = applicationVersion.indexOf(QLatin1Char('+'));
    if (plus < 0) return 0;
    bool ok = false;
    const qlonglong n = applicationVersion.mid(plus + 1).toLongLong(&ok);
    return ok ? n : 0;
}

QString updatePlatformLabel()
{
    return QStringLiteral("linux");
}
