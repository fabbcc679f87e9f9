/*
 * Gets the zandel command line tool ready and logs it in with an access token. A login first looks
 * for an installed tool, then downloads one if the settings allow it, passes the token in a
 * private file and runs the tool as a child process. The outcome becomes a text that tells the
 * agent how to go on. Output of the tool is redacted before it enters a result, because that
 * detail is repeated in the text.
 */
#include "app/features/local_agents/logic/channel/zandel_cli.h"

#include "app/core/services/local_agent/local_agent_process.h"
#include "platform/http/http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

constexpr const char* kZandelUserAgent = "halvorn-zandel-installer";

// Folders can carry the execute permission as well, so being a regular file is checked separately.
bool zandelIsUsable(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile() && isExecutableFile(path);
}

// The token in "<folder>/token", readable and writable by this user alone; empty on failure.
QString writePrivateTokenFile(const QString& folder, const QString& token)
{
    const QString path = QDir(folder).filePath(QStringLiteral("token"));
    QFile file(path);
    // NewOnly makes the open fail if the file already exists, so the token is never written into a
    // file someone else created.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return {};
    // The permissions are narrowed before the first byte is written, so the token never lies in a
    // file with wider ones.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return {};
    const QByteArray bytes = token.toUtf8();
    if (file.write(bytes) != bytes.size()) return {};
    // Writes are buffered; the file has to be closed before the child opens it by its path.
    file.close();
    return path;
}

// Prefers the error stream and falls back to standard output for tools that report failures there.
QString zandelDetail(const ChildRunResult& run)
{
    const QString fromStderr = firstMeaningfulLine(run.stderrText);
    return fromStderr.isEmpty() ? firstMeaningfulLine(run.stdoutText) : fromStderr;
}

} // namespace

ZandelCli::ZandelCli(ZandelCliSettings settings) : settings_(std::move(settings)) {}

QString ZandelCli::downloadedPath() const
{
    return QDir(settings_.installFolder).filePath(QStringLiteral("zandel"));
}

// A tool found by the search wins over the downloaded copy, which is used only when the search
// finds nothing usable.
std::optional<QString> ZandelCli::resolve() const
{
    const QString found = searchExecutable(QStringLiteral("zandel"), {}, settings_.environment);
    if (zandelIsUsable(found)) return found;
    if (zandelIsUsable(downloadedPath())) return downloadedPath();
    return std::nullopt;
}

// Returns the path of a usable tool, downloading it only when resolve finds none. Failures of the
// download end as none, not as an exception, and login reports them as cliMissing.
Task<std::optional<QString>> ZandelCli::ensureInstalled() const
{
    if (std::optional<QString> found = resolve()) co_return found;
    // Address, digest and folder are all required; without a digest to compare with, nothing is
    // downloaded.
    if (!settings_.assetUrl || !settings_.assetSha256 || settings_.installFolder.isEmpty()) co_return std::nullopt;
    const QString target = downloadedPath();
    bool installed = false;
    try {
        if (!QDir().mkpath(settings_.installFolder)) throw std::runtime_error("cannot create the install folder");
        co_await downloadBinary(*settings_.assetUrl, target, *settings_.assetSha256, settings_.sslConfiguration);
        // A newly written file has no execute permission, so it is added here, after
        // downloadBinary has checked the digest.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        installed = QFileInfo(target).isFile();
    } catch (const std::exception&) {
        installed = false;
    }
    if (!installed) co_return std::nullopt;
    co_return target;
}

// An empty token is refused before the tool is looked for, so a login that cannot work starts no
// download.
Task<ZandelLoginResult> ZandelCli::login(QString accessToken) const
{
    if (accessToken.isEmpty())
        co_return ZandelLoginResult{ZandelLoginOutcome::failed, QStringLiteral("the agent has no usable login credential")};
    const std::optional<QString> executable = co_await ensureInstalled();
    if (!executable) co_return ZandelLoginResult{ZandelLoginOutcome::cliMissing, QString()};
    // Arguments are readable by every local user; the token goes through a file only this user
    // can read, in a folder of its own that goes when the login has run.
    QTemporaryDir folder(QDir(QDir::tempPath()).filePath(QStringLiteral("halvorn-zandel-XXXXXX")));
    // An invalid folder and a failed write both give an empty path, so the one check below covers
    // both.
    const QString tokenFile = folder.isValid() ? writePrivateTokenFile(folder.path(), accessToken) : QString();
    if (tokenFile.isEmpty())
        co_return ZandelLoginResult{ZandelLoginOutcome::failed, QStringLiteral("cannot hand the credential over privately")};
    ChildRunOptions options;
    options.program = *executable;
    options.arguments = {QStringLiteral("login"), QStringLiteral("--access-token-file"), tokenFile};
    options.environment = settings_.environment;
    options.timeout = std::chrono::minutes(2);
    // The folder object lives in this coroutine until it returns, so the token file is still there
    // while the child runs.
    const ChildRunResult run = co_await runChild(std::move(options));
    // If the child could not start there is no exit code to judge, so this comes before the exit
    // code check.
    if (run.startError)
        co_return ZandelLoginResult{ZandelLoginOutcome::failed,
                                    redactSecrets(*run.startError, settings_.accessTokenPrefix, accessToken)};
    if (run.exitCode == 0) co_return ZandelLoginResult{ZandelLoginOutcome::ok, QString()};
    co_return ZandelLoginResult{ZandelLoginOutcome::failed,
                                redactSecrets(zandelDetail(run), settings_.accessTokenPrefix, accessToken)};
}

// Streams the body into "<target>.part", hashing each chunk on the way, and moves it to the target
// only when the digest matches. Every failure is thrown, so a normal return means that the target
// holds the expected bytes.
Task<void> downloadBinary(QUrl url, QString target, QByteArray expectedSha256Hex,
                          std::optional<QSslConfiguration> sslConfiguration)
{
    HttpClientOptions options;
    options.connectTimeoutMs = 20'000;
    options.sslConfiguration = std::move(sslConfiguration);
    HttpClient client(options);
    HttpRequestOptions request = HttpRequestOptions::get(url.toString(QUrl::FullyEncoded));
    // Lets other statuses reach the check below, which puts the number into the message, such as
    // "HTTP 404".
    request.acceptAnyStatus = true;
    request.headers.set("user-agent", kZandelUserAgent);
    std::unique_ptr<HttpResponseStream> stream = co_await client.openStream(std::move(request));
    if (stream->status() != 200) {
        stream->cancel();
        throw std::runtime_error("HTTP " + std::to_string(stream->status()));
    }
    const QString partPath = target + QStringLiteral(".part");
    QFile part(partPath);
    // Truncate clears what an interrupted download may have left, for instance when reading the
    // stream threw.
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write the part file");
    QCryptographicHash digest(QCryptographicHash::Sha256);
    qint64 written = 0;
    while (std::optional<QByteArray> chunk = co_await stream->next()) {
        digest.addData(*chunk);
        if (part.write(*chunk) != chunk->size()) {
            part.close();
            part.remove();
            throw std::runtime_error("cannot write the part file");
        }
        written += chunk->size();
    }
    part.close();
    // An empty body would fail the digest check too; testing it first gives the clearer message.
    if (written == 0) {
        part.remove();
        throw std::runtime_error("empty body");
    }
    // toHex gives lower-case digits, so the expected value is trimmed and lower-cased to match:
    // "AB12" with a line end compares as "ab12".
    if (digest.result().toHex() != expectedSha256Hex.trimmed().toLower()) {
        part.remove();
        throw std::runtime_error("digest mismatch");
    }
    // QFile::rename does not overwrite an existing file, so the old target has to go first.
    QFile::remove(target);
    if (!QFile::rename(partPath, target)) throw std::runtime_error("cannot move the download into place");
}

// Works from the exact to the general: the known token, then anything with the configured prefix,
// then anything shaped like a JWT. The later steps also catch tokens that the caller does not
// know.
QString redactSecrets(const QString& text, const QString& accessTokenPrefix, const QString& knownToken)
{
    QString out = text;
    // Replacing an empty string would insert the mark between all characters, hence the test.
    if (!knownToken.isEmpty()) out.replace(knownToken, QStringLiteral("…"));
    static const QRegularExpression prefixForm(QStringLiteral("^[a-z]{3}_$"));
    // The prefix is used only if it is three lower-case letters and an underscore; an empty one
    // would make the pattern below match every word. With "abc_", the text "abc_9xY-2" becomes
    // "abc_…".
    if (prefixForm.match(accessTokenPrefix).hasMatch()) {
        const QRegularExpression token(QRegularExpression::escape(accessTokenPrefix) + QStringLiteral("[A-Za-z0-9_-]+"));
        out.replace(token, accessTokenPrefix + QStringLiteral("…"));
    }
    // "eyJ" is the Base64url start of a text beginning {"
    static const QRegularExpression jwt(QStringLiteral("eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+\\.[A-Za-z0-9_-]+"));
    // Three parts joined by dots are needed, so "eyJab.cd.ef" is replaced while a lone "eyJab"
    // stays.
    out.replace(jwt, QStringLiteral("<token>"));
    return out;
}

// Each outcome ends in an instruction: go on with the hosting steps, explain that hosting is
// impossible here, or stop without another try.
QString zandelLoginText(const ZandelLoginResult& result)
{
    switch (result.outcome) {
    case ZandelLoginOutcome::ok:
        return QStringLiteral(
            "zandel is logged in and the CLI is ready. Now follow the `halvorn-zandel` skill: first get your service "
            "running locally (**it must outlive this turn**, or it dies when the turn ends) → `zandel app create` → "
            "`zandel tunnel bind <app id> http://127.0.0.1:<port>` → a long-running `zandel agent` (also detached) → "
            "confirm the public address really opens → and only then `register_app`.");
    case ZandelLoginOutcome::cliMissing:
        return QStringLiteral(
            "The `zandel` CLI is neither available nor installable on this machine, so **this environment cannot host "
            "a zandel right now**. Just tell the user that plainly — it is not your mistake: a zandel means pushing a "
            "service running on this machine out through a tunnel, which needs the platform CLI, and that CLI is not "
            "on PATH and could not be installed automatically (no network, or no build for this "
            "platform/architecture).\n\n**Do not route around it**: do not pass off a local path to an HTML file as "
            "the deliverable, do not `register_app` an address you are not actually serving, and do not substitute "
            "some other tunnel or image host — none of those is a zandel, and the owner would tap into an entry that "
            "does not open. You can of course still build the page and keep it in the project; it is the hosting step "
            "that cannot be delivered.");
    case ZandelLoginOutcome::failed:
        break;
    }
    QString text = QStringLiteral("zandel login failed");
    // The detail is optional: with "timeout" the text begins "zandel login failed: timeout.",
    // without one the colon is left out as well.
    if (!result.detail.trimmed().isEmpty()) text += QStringLiteral(": ") + result.detail.trimmed();
    return text + QStringLiteral(". **Do not go any further without a login** — every later `zandel` command will "
                                 "fail. Tell the user plainly that this step did not pass, and do not retry it a "
                                 "second time.");
}
