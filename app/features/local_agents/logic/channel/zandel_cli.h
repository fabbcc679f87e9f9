#pragma once
// The mini-app platform's command-line tool: found on this computer (PATH, ~/.local/bin, or
// the copy downloaded into the app-data folder "zandel"), downloaded when missing and a
// download asset with its SHA-256 digest is configured, and signed in with the agent
// account's own access token ("login --access-token-file <a 0600 file>", never the token on
// the command line). Tokens never reach what the agent is told.

#include "platform/async/task.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>

enum class ZandelLoginOutcome { ok, cliMissing, failed };

struct ZandelLoginResult {
    ZandelLoginOutcome outcome = ZandelLoginOutcome::failed;
    QString detail;
};

struct ZandelCliSettings {
    // Where the downloaded copy lives ("<app data>/zandel").
    QString installFolder;
    // The asset address and its lower-case hex SHA-256; no download without both.
    std::optional<QUrl> assetUrl;
    std::optional<QByteArray> assetSha256;
    // The platform's access-token prefix ("abc_"); empty: only the given token and JWTs are masked.
    QString accessTokenPrefix;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::optional<QSslConfiguration> sslConfiguration;
};

class ZandelCli {
public:
    explicit ZandelCli(ZandelCliSettings settings);

    Task<ZandelLoginResult> login(QString accessToken) const;
    Task<std::optional<QString>> ensureInstalled() const;
    std::optional<QString> resolve() const;
    QString downloadedPath() const;

private:
    ZandelCliSettings settings_;
};

// Streams the address into "<target>.part", checks its digest, then renames it to target;
// the part file is deleted on an empty body or a digest mismatch. Throws on every failure.
Task<void> downloadBinary(QUrl url, QString target, QByteArray expectedSha256Hex,
                          std::optional<QSslConfiguration> sslConfiguration = std::nullopt);

// Masks tokens of the prefix form ("abc_…"), compact JSON Web Tokens ("<token>") and the
// given token itself.
QString redactSecrets(const QString& text, const QString& accessTokenPrefix, const QString& knownToken = {});

// What the zandel_login tool tells the agent.
QString zandelLoginText(const ZandelLoginResult& result);
