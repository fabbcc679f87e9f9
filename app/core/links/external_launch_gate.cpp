#include "app/core/links/external_launch_gate.h"

ExternalLaunchGate externalLaunchGateFor(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme.isEmpty() || scheme.startsWith(QLatin1String("itms")))
        return ExternalLaunchGate::block;
    for (const char* local : {"file", "smb", "data", "javascript"})
        if (scheme == QLatin1String(local))
            return ExternalLaunchGate::block;
    if (scheme == u"http" || scheme == u"https")
        return ExternalLaunchGate::launch;
    return ExternalLaunchGate::confirm;
}
