#include "app/core/links/external_launch_gate.h"

ExternalLaunchGate externalLaunchGateFor(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return ExternalLaunchGate::launch;
    if (scheme == u"mailto" || scheme == u"tel")
        return ExternalLaunchGate::confirm;
    // Any other scheme hands someone else's address to a local handler or a file share.
    return ExternalLaunchGate::block;
}
