#pragma once
// The in-app update of a Linux installation: checks that this installation may update itself,
// downloads the new build (in segments where the server allows it), checks the publisher's
// signature, then swaps a folder installation in place or hands a package to the system's
// package installer, and restarts into the new version.

#include "app/core/network/download/segmented_download.h"
#include "platform/async/task.h"
#include "platform/http/http_cancel_token.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

enum class DesktopUpdateOutcome {
    notEligible, // this installation cannot update itself: the caller opens the download link
    cancelled,
    failed,
    restarting,  // installed; the exit steps run and the new version starts
};

enum class DesktopUpdateFailure {
    noDownloadUrl,
    tempDirUnavailable,
    network,
    truncated,
    installerLaunchFailed,
    installerAborted,
};

// "installerAborted"
QString toString(DesktopUpdateFailure kind);

struct DesktopUpdateResult {
    DesktopUpdateOutcome outcome = DesktopUpdateOutcome::failed;
    std::optional<DesktopUpdateFailure> failure;
};

struct DownloadSourceProbe {
    QString url;
    bool reachable = false;
    std::optional<int64_t> contentLength;
    int64_t latencyMs = 0;
};

inline constexpr int64_t kProbeTimeoutMs = 4'000;
inline constexpr int64_t kInstallerLimitMs = 600'000;

struct DesktopUpdateSettings {
    QString executablePath;    // the running executable
    QString installRecordPath; // the install record beside it
    QString tempDir;           // the runner's private temporary folder
    QString mirrorBase;        // empty: only the download URL is used
    QByteArray publisherKey;   // Ed25519, 64 hex digits
    QStringList packageInstaller; // program and arguments; the package file is appended
    // Runs the exit steps and starts the new version with the same arguments once this
    // process has ended.
    std::function<void()> restart;

    // The values of this build and process.
    static DesktopUpdateSettings forThisProcess();
};

// Never throws; every failure is logged once in the area "desktop_in_app_update".
Task<DesktopUpdateResult> downloadAndInstallDesktopUpdate(DesktopUpdateSettings settings, HttpCancelToken cancel,
                                                          QString downloadUrl, std::function<void()> onInstalling,
                                                          DownloadProgress onProgress, int64_t versionCode);

// Parts of it, each usable alone.
std::optional<QString> mirrorUrlFor(const QString& downloadUrl, const QString& mirrorBase);
QStringList downloadSourceCandidates(const QString& downloadUrl, const QString& mirrorBase);
// HEAD requests at the same time, each given up after 4 s; a cancel is thrown.
Task<std::vector<DownloadSourceProbe>> probeDownloadSources(QStringList urls, HttpCancelToken cancel);
// Reachable ones by latency, then the others in candidate order.
std::vector<DownloadSourceProbe> orderDownloadSources(std::vector<DownloadSourceProbe> probes);
Task<std::vector<DownloadSourceProbe>> selectDownloadSources(QString downloadUrl, HttpCancelToken cancel,
                                                             QString mirrorBase);
// Removes entries of `folder` whose names begin "halvorn-update-", "-staged-" or "-old-".
void removeUpdateLeftovers(const QString& folder);
