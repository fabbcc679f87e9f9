#pragma once
// Downloads one web page for the page reader under fixed limits: http and https only, no
// loopback, private or link-local address on any hop (names are resolved and the checked
// address is the one connected to), redirects followed by hand, 10 s to the answer, a 2 MiB
// body cap, and only HTML, XHTML and plain text. Ordinary failures are outcomes, not throws.

#include "platform/http/url_fetch_guard.h"
#include "platform/async/task.h"

#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

struct FetchSuccess {
    QString body;
    QUrl finalUri;
    QString mimeType;
    bool truncated = false;
};
struct FetchFailed {
    QString reason;
    std::optional<int> status;
};
struct FetchBlocked {
    HostBlock block = HostBlock::none;
};
struct FetchUnsupportedType {
    QString mimeType;
};
using FetchOutcome = std::variant<FetchSuccess, FetchFailed, FetchBlocked, FetchUnsupportedType>;

class HttpPageFetcher {
public:
    struct Settings {
        int maxRedirects = 5;
        qint64 timeLimitMs = 10'000;
        qint64 maxBodyBytes = 2'097'152;
        FetchHostResolver resolver = systemFetchHostResolver();
        FetchAddressPolicy addressPolicy = classifyAddress;
        // TLS settings of the connections (a test CA, say); the system's when absent.
        std::optional<QSslConfiguration> sslConfiguration;
    };

    HttpPageFetcher();
    explicit HttpPageFetcher(Settings settings);

    // Throws only for failures outside the ordinary ones (a failed TLS handshake, say).
    Task<FetchOutcome> fetch(QString address) const;

    // Latin-1 for an "iso-8859-1" or "latin1" charset, else strict UTF-8 falling back to Latin-1.
    static QString decodeBody(const QByteArray& bytes, const QString& contentType);

private:
    Settings settings_;
};
