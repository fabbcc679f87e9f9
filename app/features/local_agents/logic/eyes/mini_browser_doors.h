#pragma once
// The runner's mini browser as the sign-in doors use it: a visible sign-in window of the same
// browser profile the hidden renderer uses, and signing a site out of that profile. Both answer
// false when there is no runner or it does not serve the call.

#include "app/features/local_agents/logic/eyes/page_renderer.h"
#include "platform/async/task.h"

#include <QString>
#include <QUrl>

// True when the window reports that the owner finished signing in.
Task<bool> miniBrowserOpenDoor(QUrl uri, QString site, QString doneLabel, QString hint);
// True when the site's session was cleared; false for an empty host.
Task<bool> miniBrowserClearSite(QString host);

// Renders pages in the runner's hidden mini browser with the page reader's script, one page at
// a time for the whole process. No mini browser gives RenderUnavailable, a page it could not
// render RenderFailed.
class PlatformException;

// The English detail of the mini browser's error code: its message for a code it does not name.
QString miniBrowserFailureDetail(const PlatformException& error);

class MiniBrowserPageRenderer final : public PageRenderer {
public:
    static constexpr int kRenderTimeoutMs = 20'000;
    Task<RenderOutcome> render(QUrl uri) override;
};
