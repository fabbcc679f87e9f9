#pragma once
// A URL launcher that records what it was asked to open and says it opened it.

#include "app/core/widgets/shared/link_launcher.h"

#include <QStringList>

class RecordingUrlLauncher : public UrlLauncherPort {
public:
    Task<bool> launchUrl(QUrl url) override
    {
        launched << url.toString();
        co_return true;
    }
    QStringList launched;
};
