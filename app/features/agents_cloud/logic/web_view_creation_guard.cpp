/*
 * Keeps one process-wide list of recovery callbacks and spends the newest when a matching web-view
 * error is reported. A recovery leaves the list before it is queued, so unregistering its id
 * afterwards doesn't stop it.
 */
#include "app/features/agents_cloud/logic/web_view_creation_guard.h"

#include <QCoreApplication>
#include <QMetaObject>

bool isWebViewSettingsCastFailure(const QString& errorText)
{
    return errorText.contains(QLatin1String("WebSettingsWrapper cannot be cast to")) &&
           errorText.contains(QLatin1String("ContentSettingsAdapter"));
}

WebViewCreationGuard& WebViewCreationGuard::instance()
{
    static WebViewCreationGuard guard;
    return guard;
}

int64_t WebViewCreationGuard::registerCallback(Recovery recovery)
{
    // Ids count up and are not reused, so a late unregisterCallback can't remove another page's
    // entry.
    const int64_t id = nextId_++;
    pending_.emplace_back(id, std::move(recovery));
    return id;
}

void WebViewCreationGuard::unregisterCallback(int64_t id)
{
    std::erase_if(pending_, [id](const auto& entry) { return entry.first == id; });
}

bool WebViewCreationGuard::maybeRecover(const QString& errorText)
{
    if (pending_.empty() || !isWebViewSettingsCastFailure(errorText)) return false;
    // Moved out first, because pop_back destroys the entry.
    Recovery recovery = std::move(pending_.back().second);
    pending_.pop_back();
    // After the event that reported the failure, before the next one.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [recovery = std::move(recovery)] {
        if (recovery) recovery();
    }, Qt::QueuedConnection);
    return true;
}
