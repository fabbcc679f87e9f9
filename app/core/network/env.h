#pragma once
// The endpoints of the chat service, fixed at build time (HALVORN_SERVICE_ORIGIN and
// HALVORN_WEB_ORIGIN); the environment variable HALVORN_SERVICE_ORIGIN overrides the service
// origin for a run. Plain http (and so ws) is accepted only for loopback hosts; any other
// non-https origin is refused and reads as empty.
//
//   QString url = Env::apiBaseUrl() + "/users/me";      // https://host/v1/users/me
//   QUrl avatar = Env::resolveFileUrl("/files/a.png");  // https://host/files/a.png

#include <QString>

#include <optional>

struct Env {
    static QString apiOrigin();
    static QString apiBaseUrl();
    static QString wsBaseUrl();
    static QString mediaOrigin();
    static QString mediaUploadUrl();
    static QString desktopDownloadUrl();
    // Empty stays empty; http(s) URLs stand; anything else is appended to mediaOrigin.
    static QString resolveFileUrl(const QString& path);

    // Removes exactly one trailing "/".
    static QString stripTrailingSlash(const QString& text);
    // The origin when it may be used: https, or http on a loopback host; else nullopt.
    static std::optional<QString> acceptedOrigin(const QString& origin);
    // The endpoints derived from a given service origin (the static ones use the build's).
    static QString apiBaseUrlFor(const QString& origin);
    static QString wsBaseUrlFor(const QString& origin);
    static QString resolveFileUrlFor(const QString& origin, const QString& path);
};
