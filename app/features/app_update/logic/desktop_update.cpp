/*
 * Carries an update from a download address to a restarted program, with runUpdate setting the
 * order: check eligibility, clear leftovers, order the sources, download, verify the signature,
 * install. The download step throws UpdateFailed or UpdateCancelled, which runUpdate turns into
 * results, while the install steps return a result themselves. Failures pass through
 * reportFailure, which logs them and builds the result in one go; cancelled and notEligible bypass
 * it. The archive's path under the temporary folder links the steps, and files left by one run are
 * cleared early in the next.
 */
#include "app/features/app_update/logic/desktop_update.h"

#include "app/core/crash_reports/crash_reporting.h"
#include "app/features/app_update/logic/folder_install.h"
#include "app/features/app_update/logic/install_record.h"
#include "app/features/app_update/logic/update_signature.h"
#include "platform/async/completer.h"
#include "platform/http/http_client.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"
#include "platform/process/child_process.h"
#include "platform/time/clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <algorithm>
#include <map>

#ifndef HALVORN_UPDATE_PUBLIC_KEY_DEFAULT
#define HALVORN_UPDATE_PUBLIC_KEY_DEFAULT ""
#endif
#ifndef HALVORN_UPDATE_MIRROR_BASE_DEFAULT
#define HALVORN_UPDATE_MIRROR_BASE_DEFAULT ""
#endif
#ifndef HALVORN_PACKAGE_INSTALLER_DEFAULT
#define HALVORN_PACKAGE_INSTALLER_DEFAULT "pkcon install-local"
#endif

namespace {

const Logger updateLog{"desktop_in_app_update"};

using UpdateNotes = std::map<std::string, std::string>;

// Thrown by downloadFromSources when it gives up. It does not derive from std::exception, so a
// handler for std::exception lets it through to runUpdate's own handler.
struct UpdateFailed {
    DesktopUpdateFailure kind;
    UpdateNotes notes;
};

// Kept apart from UpdateFailed so that a cancel ends as an outcome of its own and is not logged as
// a failure.
struct UpdateCancelled {};

DesktopUpdateResult reportFailure(DesktopUpdateFailure kind, int64_t versionCode, const UpdateNotes& notes)
{
    Json data = Json::object();
    data["version_code"] = versionCode;
    for (const auto& [k, v] : notes) data[k] = v;
    updateLog.w(toString(kind).toStdString() + " " + data.dump());
    captureHandledFailure(QStringLiteral("desktop_in_app_update"), data, toString(kind));
    return {DesktopUpdateOutcome::failed, kind};
}

bool isHttpCancel(const HttpError& e)
{
    return e.kind() == HttpErrorKind::cancel;
}

QString archiveSuffixFor(InstallKind kind)
{
    return kind == InstallKind::folder ? QStringLiteral(".zip") : QStringLiteral(".deb");
}

// The kind of installation a download fits, by its file name; none for anything else.
std::optional<InstallKind> downloadKindOf(const QString& downloadUrl)
{
    // Only the path is looked at, so "/a/app.zip?x=1" still counts as a zip. The comparison is
    // case-sensitive: ".ZIP" fits no kind, and the update ends as notEligible.
    const QString path = QUrl(downloadUrl).path();
    if (path.endsWith(QLatin1String(".zip"))) return InstallKind::folder;
    if (path.endsWith(QLatin1String(".deb"))) return InstallKind::package;
    return std::nullopt;
}

std::optional<int64_t> headerLength(const HttpHeaders& headers)
{
    if (!headers.contains("content-length")) return std::nullopt;
    bool ok = false;
    const qlonglong n = headers.value("content-length").trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

// Measures one source with a HEAD request. A failed request or the time limit gives an unreachable
// probe instead of an exception; a cancel by the caller is thrown, so that the whole update stops.
Task<DownloadSourceProbe> probeOne(std::shared_ptr<HttpClient> client, QString url, HttpCancelToken cancel)
{
    Clock& clock = Clock::current();
    const int64_t started = clock.nowMs();
    // A token of its own lets both the caller's cancel and the time limit stop this request,
    // without the limit cancelling the caller's other work.
    HttpCancelToken own;
    const int link = cancel.onCancel([own]() mutable { own.cancel(); });
    TimerHandle limit = clock.schedule(kProbeTimeoutMs, [own]() mutable { own.cancel(); });
    DownloadSourceProbe probe{url, false, std::nullopt, 0};
    bool cancelled = false;
    try {
        HttpRequestOptions head = HttpRequestOptions::get(url);
        head.method = "HEAD";
        head.cancelToken = own;
        head.acceptAnyStatus = true;
        const HttpClientResponse r = co_await client->send(head);
        probe.reachable = r.status >= 200 && r.status <= 299;
        probe.contentLength = headerLength(r.headers);
    } catch (const HttpError& e) {
        // The time limit also shows up as a cancel error, so the caller's token decides which of
        // the two it was.
        cancelled = isHttpCancel(e) && cancel.isCancelled();
    } catch (...) {
    }
    // Both handlers above fall through to here, so the listener comes off the caller's token
    // however the request ended; the throw waits until after that.
    cancel.removeListener(link);
    probe.latencyMs = clock.nowMs() - started;
    if (cancelled) throw HttpError(HttpErrorKind::cancel, QStringLiteral("cancelled"));
    co_return probe;
}

void keepExpectedTotal(int64_t& expected, const DownloadProgress& onProgress, int64_t received, int64_t total)
{
    if (total > 0) expected = total;
    if (onProgress) onProgress(received, total);
}

QString transportKindOf(const HttpError& e)
{
    return toString(e.kind());
}

// Tries the sources one after the other; throws UpdateFailed or UpdateCancelled.
Task<void> downloadFromSources(std::vector<DownloadSourceProbe> probes, QString path, HttpCancelToken cancel,
                               DownloadProgress onProgress)
{
    std::optional<int64_t> pinned;
    DesktopUpdateFailure kind = DesktopUpdateFailure::network;
    UpdateNotes notes;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const DownloadSourceProbe& probe = probes[i];
        const std::string n = std::to_string(i);
        // A later source offering another length would deliver a different file, so the loop ends
        // here. If the first source announced 5000 bytes and broke off, a second announcing 4800
        // is not tried, while one with no known length is.
        if (pinned && probe.contentLength && *pinned != *probe.contentLength) {
            notes["source_" + n + "_skipped"] =
                "length " + std::to_string(*probe.contentLength) + " != pinned " + std::to_string(*pinned);
            break;
        }
        int64_t expected = 0;
        auto track = [&expected, onProgress](int64_t received, int64_t total) {
            keepExpectedTotal(expected, onProgress, received, total);
        };
        bool attemptCancelled = false;
        try {
            const bool segmented = co_await downloadSegmented(probe.url, path, cancel, track);
            if (!segmented) co_await downloadToPath(probe.url, path, track, cancel);
            const QFileInfo info(path);
            const int64_t length = info.exists() ? info.size() : -1;
            // With 1000 bytes expected, a file of 990 is deleted and counted as truncated. When no
            // total was reported, any existing file passes; a missing one has length -1 and does
            // not.
            if (length >= 0 && (expected <= 0 || length == expected)) co_return;
            QFile::remove(path);
            notes["source_" + n] = "truncated: expected " + std::to_string(expected) + ", got " + std::to_string(length);
            kind = DesktopUpdateFailure::truncated;
        } catch (const HttpError& e) {
            if (isHttpCancel(e)) {
                attemptCancelled = true;
            } else {
                notes["source_" + n] = transportKindOf(e).toStdString();
                kind = DesktopUpdateFailure::network;
            }
        } catch (const std::exception& e) {
            notes["source_" + n] = e.what();
            kind = DesktopUpdateFailure::network;
        }
        if (attemptCancelled) throw UpdateCancelled{};
        // Set once, after a failed attempt: the probe's length is preferred, and the total seen
        // during the download stands in when the probe had none.
        if (!pinned) {
            if (probe.contentLength) pinned = probe.contentLength;
            else if (expected >= 1) pinned = expected;
        }
    }
    QStringList urls;
    for (const DownloadSourceProbe& p : probes) urls << p.url;
    notes["sources"] = urls.join(QLatin1Char(',')).toStdString();
    throw UpdateFailed{kind, notes};
}

// Returns the signature's bytes, or none with the reason in error. The reference points into the
// caller's frame, so the caller must await this task before error goes out of scope.
Task<std::optional<QByteArray>> fetchSignature(QString url, HttpCancelToken cancel, QString& error)
{
    HttpClientOptions o;
    o.connectTimeoutMs = kDownloadConnectTimeoutMs;
    o.receiveTimeoutMs = kDownloadReceiveTimeoutMs;
    HttpClient client(o);
    HttpRequestOptions get = HttpRequestOptions::get(url);
    get.cancelToken = cancel;
    try {
        const HttpClientResponse r = co_await client.send(get);
        co_return r.body;
    } catch (const HttpError& e) {
        if (isHttpCancel(e)) throw UpdateCancelled{};
        error = QStringLiteral("signature not fetched: ") + e.toString();
    }
    co_return std::nullopt;
}

// The exit code of the package installer; -1 when it ran out of time.
Task<int> runPackageInstaller(QStringList command, QString packagePath, QString& startError)
{
    // The coroutine resumes inside the process's own signals: the object goes later.
    std::shared_ptr<QProcess> process(new QProcess, [](QProcess* p) {
        p->disconnect();
        p->deleteLater();
    });
    bindChildToParent(*process);
    Completer<int> ended;
    // A crash gives -1, the same value as running out of time, so installPackage reports both as
    // exit -1.
    QObject::connect(process.get(), &QProcess::finished, [ended](int code, QProcess::ExitStatus status) mutable {
        ended.complete(status == QProcess::NormalExit ? code : -1);
    });
    // QProcess emits no finished signal when the program cannot start, so this case has to
    // complete the wait itself. Other errors are left to finished or the time limit.
    QObject::connect(process.get(), &QProcess::errorOccurred, [ended](QProcess::ProcessError error) mutable {
        if (error == QProcess::FailedToStart) ended.completeError(std::make_exception_ptr(std::runtime_error("failed to start")));
    });
    // With the command "pkcon install-local" this runs pkcon with install-local and the package
    // path. No shell is involved, so a path with spaces stays one argument. value(0) gives an
    // empty name for an empty list.
    const QString program = command.value(0);
    QStringList args = command.mid(1);
    args << packagePath;
    process->start(program, args);
    TimerHandle limit = Clock::current().schedule(kInstallerLimitMs, [ended]() mutable { ended.complete(-1); });
    int code = -1;
    try {
        code = co_await ended.future();
    } catch (const std::exception&) {
        startError = process->errorString();
        co_return -1;
    }
    // Only the time limit completes the wait while the program still runs; it is then killed and
    // given one second to end.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(1'000);
    }
    co_return code;
}

// Unpacks beside the installed folder, checks the result and swaps it in. The reference parameters
// belong to runUpdate's frame, which stays alive because it awaits this task.
Task<DesktopUpdateResult> installFolder(const DesktopUpdateSettings& settings, const InstallRecord& record,
                                        const QString& archive, int64_t versionCode)
{
    const QString folder = QDir::cleanPath(QFileInfo(record.folder).canonicalFilePath());
    const QString parent = QFileInfo(folder).path();
    const QString code = QString::number(versionCode);
    // Staged and old folders sit next to the installed one, so the swap is two renames rather than
    // a copy. For /opt/app and code 57 they are /opt/halvorn-staged-57 and /opt/halvorn-old-57.
    const QString staged = parent + QStringLiteral("/halvorn-staged-") + code;
    const QString old = parent + QStringLiteral("/halvorn-old-") + code;
    if (std::optional<QString> failure = unpackUpdateArchive(archive, staged))
        co_return reportFailure(DesktopUpdateFailure::installerLaunchFailed, versionCode, {{"error", failure->toStdString()}});
    const QString exeName = QFileInfo(settings.executablePath).fileName();
    // The executable must lie directly in the unpacked folder under its present name. An archive
    // that wraps its files in another top folder stops here, while the installed version is still
    // untouched.
    if (!QFileInfo(staged + QLatin1Char('/') + exeName).isFile()) {
        QDir(staged).removeRecursively();
        co_return reportFailure(DesktopUpdateFailure::installerLaunchFailed, versionCode,
                                {{"error", "archive holds no " + exeName.toStdString()}});
    }
    // On success the old folder stays on disk until a later runUpdate clears the leftovers.
    if (std::optional<QString> failure = swapInstallFolder(folder, staged, old)) {
        QDir(staged).removeRecursively();
        co_return reportFailure(DesktopUpdateFailure::installerLaunchFailed, versionCode, {{"error", failure->toStdString()}});
    }
    if (settings.restart) settings.restart();
    co_return DesktopUpdateResult{DesktopUpdateOutcome::restarting, std::nullopt};
}

Task<DesktopUpdateResult> installPackage(const DesktopUpdateSettings& settings, const QString& package,
                                         int64_t versionCode)
{
    QString startError;
    const int code = co_await runPackageInstaller(settings.packageInstaller, package, startError);
    if (!startError.isEmpty())
        co_return reportFailure(DesktopUpdateFailure::installerLaunchFailed, versionCode, {{"error", startError.toStdString()}});
    if (code != 0)
        co_return reportFailure(DesktopUpdateFailure::installerAborted, versionCode, {{"exit", std::to_string(code)}});
    if (settings.restart) settings.restart();
    co_return DesktopUpdateResult{DesktopUpdateOutcome::restarting, std::nullopt};
}

Task<DesktopUpdateResult> runUpdate(DesktopUpdateSettings settings, HttpCancelToken cancel, QString downloadUrl,
                                    std::function<void()> onInstalling, DownloadProgress onProgress,
                                    int64_t versionCode)
{
    if (downloadUrl.isEmpty()) co_return reportFailure(DesktopUpdateFailure::noDownloadUrl, versionCode, {});

    const std::optional<InstallRecord> record = readInstallRecord(settings.installRecordPath);
    // A download of no known kind compares unequal to the recorded one, so it ends here too,
    // before anything is deleted or fetched.
    if (!record || !isExeUnderInstallLocation(settings.executablePath, record->folder) ||
        downloadKindOf(downloadUrl) != record->kind)
        co_return DesktopUpdateResult{DesktopUpdateOutcome::notEligible, std::nullopt};

    if (settings.tempDir.isEmpty() || !QFileInfo(settings.tempDir).isDir())
        co_return reportFailure(DesktopUpdateFailure::tempDirUnavailable, versionCode, {});
    // Must come before the download, because the pattern halvorn-update-* also matches the file
    // about to be written.
    removeUpdateLeftovers(settings.tempDir);
    // unpackUpdateArchive refuses a staged folder that exists already, so one left by an
    // interrupted run has to go first; the old folder of the last update goes with it.
    if (record->kind == InstallKind::folder)
        removeUpdateLeftovers(QFileInfo(QFileInfo(record->folder).canonicalFilePath()).path());
    const QString path = settings.tempDir + QStringLiteral("/halvorn-update-") + QString::number(versionCode) +
                         archiveSuffixFor(record->kind);

    try {
        const std::vector<DownloadSourceProbe> probes = co_await selectDownloadSources(downloadUrl, cancel, settings.mirrorBase);
        co_await downloadFromSources(probes, path, cancel, onProgress);
    } catch (const UpdateCancelled&) {
        co_return DesktopUpdateResult{DesktopUpdateOutcome::cancelled, std::nullopt};
    } catch (const UpdateFailed& f) {
        co_return reportFailure(f.kind, versionCode, f.notes);
    } catch (const HttpError& e) {
        // selectDownloadSources throws a cancel as an HttpError, not as UpdateCancelled, so it
        // needs this second check.
        if (isHttpCancel(e)) co_return DesktopUpdateResult{DesktopUpdateOutcome::cancelled, std::nullopt};
        co_return reportFailure(DesktopUpdateFailure::network, versionCode, {{"error", e.toString().toStdString()}});
    }

    // Called before the signature is fetched, so a cancelled or failed result can still follow.
    if (onInstalling) onInstalling();

    // Nothing downloaded is unpacked or handed on before the publisher's signature checks out.
    QString signatureError;
    std::optional<QByteArray> signature;
    try {
        signature = co_await fetchSignature(downloadUrl + QStringLiteral(".sig"), cancel, signatureError);
    } catch (const UpdateCancelled&) {
        QFile::remove(path);
        co_return DesktopUpdateResult{DesktopUpdateOutcome::cancelled, std::nullopt};
    }
    // Without a signature, fetchSignature has already set signatureError, so a failed fetch and a
    // failed check both end in the branch below, which deletes the archive.
    if (signature) {
        if (std::optional<QString> reason = verifyUpdateSignature(path, *signature, settings.publisherKey))
            signatureError = *reason;
    }
    if (!signatureError.isEmpty()) {
        QFile::remove(path);
        co_return reportFailure(DesktopUpdateFailure::installerLaunchFailed, versionCode,
                                {{"error", signatureError.toStdString()}});
    }

    if (record->kind == InstallKind::folder) co_return co_await installFolder(settings, *record, path, versionCode);
    co_return co_await installPackage(settings, path, versionCode);
}

} // namespace

QString toString(DesktopUpdateFailure kind)
{
    switch (kind) {
    case DesktopUpdateFailure::noDownloadUrl: return QStringLiteral("noDownloadUrl");
    case DesktopUpdateFailure::tempDirUnavailable: return QStringLiteral("tempDirUnavailable");
    case DesktopUpdateFailure::network: return QStringLiteral("network");
    case DesktopUpdateFailure::truncated: return QStringLiteral("truncated");
    case DesktopUpdateFailure::installerLaunchFailed: return QStringLiteral("installerLaunchFailed");
    case DesktopUpdateFailure::installerAborted: return QStringLiteral("installerAborted");
    }
    return QStringLiteral("unknown");
}

// Leaves restart empty; the caller has to set it for the new version to start after an install.
DesktopUpdateSettings DesktopUpdateSettings::forThisProcess()
{
    DesktopUpdateSettings s;
    s.executablePath = QCoreApplication::applicationFilePath();
    s.installRecordPath = QFileInfo(s.executablePath).path() + QLatin1Char('/') + kInstallRecordName;
    s.tempDir = QDir::tempPath();
    s.mirrorBase = QStringLiteral(HALVORN_UPDATE_MIRROR_BASE_DEFAULT);
    s.publisherKey = QByteArrayLiteral(HALVORN_UPDATE_PUBLIC_KEY_DEFAULT);
    s.packageInstaller = QStringLiteral(HALVORN_PACKAGE_INSTALLER_DEFAULT).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return s;
}

Task<DesktopUpdateResult> downloadAndInstallDesktopUpdate(DesktopUpdateSettings settings, HttpCancelToken cancel,
                                                          QString downloadUrl, std::function<void()> onInstalling,
                                                          DownloadProgress onProgress, int64_t versionCode)
{
    // Keeps the promise not to throw: what runUpdate lets escape is reported as a network failure,
    // with the exception's text when it has one.
    try {
        co_return co_await runUpdate(std::move(settings), cancel, downloadUrl, std::move(onInstalling),
                                     std::move(onProgress), versionCode);
    } catch (const std::exception& e) {
        co_return reportFailure(DesktopUpdateFailure::network, versionCode, {{"error", e.what()}});
    } catch (...) {
        co_return reportFailure(DesktopUpdateFailure::network, versionCode, {{"error", "unknown"}});
    }
}

// Moves the path and query of the download onto the mirror. A base path of /dl and a download of
// /a/b.zip?x=1 give /dl/a/b.zip?x=1; a fragment is dropped. None when either address lacks a
// scheme or host, or when host and port are the same.
std::optional<QString> mirrorUrlFor(const QString& downloadUrl, const QString& mirrorBase)
{
    if (mirrorBase.isEmpty()) return std::nullopt;
    const QUrl url(downloadUrl);
    const QUrl base(mirrorBase);
    if (url.scheme().isEmpty() || url.host().isEmpty() || base.scheme().isEmpty() || base.host().isEmpty())
        return std::nullopt;
    if (url.host() == base.host() && url.port() == base.port()) return std::nullopt;
    const QString path = url.path(QUrl::FullyEncoded);
    if (path.size() <= 1) return std::nullopt;
    QString out = mirrorBase + path;
    if (url.hasQuery()) out += QLatin1Char('?') + url.query(QUrl::FullyEncoded);
    return out;
}

QStringList downloadSourceCandidates(const QString& downloadUrl, const QString& mirrorBase)
{
    QStringList out{downloadUrl};
    if (std::optional<QString> mirror = mirrorUrlFor(downloadUrl, mirrorBase)) out << *mirror;
    return out;
}

Task<std::vector<DownloadSourceProbe>> probeDownloadSources(QStringList urls, HttpCancelToken cancel)
{
    HttpClientOptions o;
    o.connectTimeoutMs = kProbeTimeoutMs;
    o.receiveTimeoutMs = kProbeTimeoutMs;
    auto client = std::make_shared<HttpClient>(o);
    std::vector<Task<DownloadSourceProbe>> running;
    for (const QString& url : urls) running.push_back(probeOne(client, url, cancel));
    std::vector<DownloadSourceProbe> out;
    std::exception_ptr cancelled;
    // Every probe is awaited even after one has thrown, so none is still running when the cancel
    // is rethrown.
    for (Task<DownloadSourceProbe>& t : running) {
        try {
            out.push_back(co_await t);
        } catch (...) {
            cancelled = std::current_exception();
        }
    }
    if (cancelled) std::rethrow_exception(cancelled);
    co_return out;
}

std::vector<DownloadSourceProbe> orderDownloadSources(std::vector<DownloadSourceProbe> probes)
{
    // Unreachable probes compare as equal, so the stable sort keeps their order. A unreachable at
    // 10 ms, B reachable at 80 and C reachable at 30 become C, B, A.
    std::stable_sort(probes.begin(), probes.end(), [](const DownloadSourceProbe& a, const DownloadSourceProbe& b) {
        if (a.reachable != b.reachable) return a.reachable;
        return a.reachable && a.latencyMs < b.latencyMs;
    });
    return probes;
}

Task<std::vector<DownloadSourceProbe>> selectDownloadSources(QString downloadUrl, HttpCancelToken cancel,
                                                             QString mirrorBase)
{
    const QStringList candidates = downloadSourceCandidates(downloadUrl, mirrorBase);
    // A single source is used without a probe and is marked reachable with no known length, which
    // saves a round trip.
    if (candidates.size() == 1) co_return std::vector<DownloadSourceProbe>{{candidates.front(), true, std::nullopt, 0}};
    std::vector<DownloadSourceProbe> probes = co_await probeDownloadSources(candidates, cancel);
    // Unreachable sources stay in the list, so the download can still try them last.
    co_return orderDownloadSources(std::move(probes));
}

void removeUpdateLeftovers(const QString& folder)
{
    // QDir takes an empty path as the working directory, whose entries must not be touched.
    if (folder.isEmpty()) return;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("halvorn-update-*"), QStringLiteral("halvorn-staged-*"),
                                             QStringLiteral("halvorn-old-*")},
                                            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        // A link to a folder is removed as a link; descending into it would delete what it points
        // at.
        const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        if (!removed) return; // the first error ends the clean-up
    }
}
