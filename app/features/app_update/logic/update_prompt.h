#pragma once
// The update offer and the in-app update it starts: the dialog follows a stage holder through
// downloading, installing and failed; a cancel returns to the offer, closing the dialog
// cancels a running download, and an installation that cannot update itself opens the
// download link in the browser instead.

#include "app/core/models/app_update_stage.h"
#include "app/features/app_update/data/remote_app_version.h"
#include "app/features/app_update/logic/desktop_update.h"
#include "platform/async/task.h"

#include <QString>

#include <functional>
#include <optional>

// What the flow needs of the screen around it and of the system.
struct UpdatePromptPorts {
    // Shows the update dialog; ends when it closes.
    std::function<Task<void>(AppUpdateDialogArgs)> showDialog;
    // Closes the dialog being shown.
    std::function<void()> closeDialog;
    // Opens a link outside the application; false when that failed.
    std::function<bool(const QString& url)> openUrl;
    std::function<void(const QString& text)> showError;
    std::function<void(const QString& text)> showSuccess;
    // Whether the screen that asked is still shown.
    std::function<bool()> mounted;
    // The in-app update (downloadAndInstallDesktopUpdate with this process's settings).
    std::function<Task<DesktopUpdateResult>(HttpCancelToken, QString url, std::function<void()> onInstalling,
                                            DownloadProgress onProgress, int64_t versionCode)>
        runUpdate;
    QString languageTag = QStringLiteral("en");
};

Task<void> showUpdatePrompt(UpdatePromptPorts ports, bool forced, std::optional<int64_t> localBuild,
                            RemoteAppVersion remote);

// Opens the download link outside the application; false when that failed.
bool launchUpdate(const UpdatePromptPorts& ports, const RemoteAppVersion& remote);
