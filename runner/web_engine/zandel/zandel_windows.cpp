/*
 * Joins the window manager to the real web-engine windows. The factory given to the manager builds
 * each ZandelWindow on one shared profile, and both the windows' actions and the manager's reports
 * go out through sendToApp. Downloads are signalled by the profile, not by a window, so they are
 * matched back to a window here.
 */
#include "runner/web_engine/zandel/zandel_windows.h"

#include "platform/channels/channel_names.h"
#include "platform/channels/post_method_call.h"
#include "runner/web_engine/engine_helper.h"
#include "runner/web_engine/zandel/zandel_window.h"

#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>

ZandelWindows::ZandelWindows(BinaryMessenger* messenger)
    : messenger_(messenger)
    , manager_([this](const QString& key, ZandelWindowManager& manager) -> std::unique_ptr<ZandelWindowBase> {
        return std::make_unique<ZandelWindow>(key, manager, profile(),
                                              [this](const QVariantMap& action) { sendToApp(QStringLiteral("onAction"), action); });
    },
               [this](const QVariantMap& report) { sendToApp(QStringLiteral("onWindows"), report); })
{
}

ZandelWindows::~ZandelWindows() = default;

QWebEngineProfile* ZandelWindows::profile()
{
    // A missing helper is not remembered: profile_ stays null, so the next window checks again.
    if (profile_) return profile_;
    // Without its helper the engine would end the process: the windows say "missing" instead.
    if (!webEngineHelperPresent()) return nullptr;
    // No storage name: off the record, nothing of the mini apps stays on disk.
    profile_ = new QWebEngineProfile(this);
    connect(profile_, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* download) {
        // The page tells whose download it is; a window that has no view is passed over.
        for (const QString& key : manager_.hosts())
            if (auto* window = dynamic_cast<ZandelWindow*>(manager_.window(key)); window && window->view() &&
                                                                                window->view()->page() == download->page()) {
                window->takeDownload(download);
                return;
            }
        // Reached when no open window shows the download's page, so nobody is left to take it.
        download->cancel();
    });
    return profile_;
}

void ZandelWindows::sendToApp(const QString& method, const QVariantMap& args)
{
    if (!messenger_) return;
    postMethodCall(MethodChannel(messenger_, ChannelNames::zandel), method, args);
}
