#pragma once
// The runner's mini browser as the sign-in doors use it: a visible sign-in window of the same
// browser profile the hidden renderer uses, and signing a site out of that profile. Both answer
// false when there is no runner or it does not serve the call.

#include "platform/async/task.h"

#include <QString>
#include <QUrl>

// True when the window reports that the owner finished signing in.
Task<bool> miniBrowserOpenDoor(QUrl uri, QString site, QString doneLabel, QString hint);
// True when the site's session was cleared; false for an empty host.
Task<bool> miniBrowserClearSite(QString host);
