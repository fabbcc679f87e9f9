#pragma once
// A mini app's name and icon as its own page declares them, fetched as the signed-in user (the
// cookie goes only to opened mini-app hosts over https) and cached per page for 30 minutes;
// resolved names are stored back into the user's entries.
//
//   ZandelIdentity shown = scope.read(zandelIdentityProvider(zandelOriginUrl(entry.lastUrl)));
//   scope.invalidate(zandelIdentityFetchProvider(origin));   // read the page again

#include "app/core/text/zandel_identity.h"
#include "platform/async/task.h"
#include "platform/http/http_client.h"
#include "platform/state/state.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

inline constexpr int kZandelNameMax = 160;
inline constexpr int64_t kZandelIdentityCacheMs = 1'800'000;

// "404 Not found · Halvorn Zandel": the platform's own error pages carry no identity.
bool isZandelPlatformErrorTitle(const QString& title);
// Title from og:title, else <title>, else application-name (at most 160); the first "icon" link,
// else the first touch icon, resolved against the page; an http(s) icon only.
ZandelIdentity parseZandelIdentityHtml(const QString& html, const QUrl& pageUrl);

class ZandelIdentityFetcher {
public:
    using TokenLoader = std::function<Task<std::optional<QString>>()>;
    using AllowedHosts = std::function<QSet<QString>()>;

    ZandelIdentityFetcher(TokenLoader token, AllowedHosts allowedHosts, std::shared_ptr<HttpClient> client = nullptr);
    // The empty identity when the page yields nothing; never throws.
    Task<ZandelIdentity> fetch(QString pageUrl);

private:
    TokenLoader token_;
    AllowedHosts allowedHosts_;
    std::shared_ptr<HttpClient> client_;
};

extern const Provider<std::shared_ptr<ZandelIdentityFetcher>> zandelIdentityFetcherProvider;
// Whether a lower-case host is among the opened ones: fetches re-run only when this changes.
extern const ProviderFamily<bool, QString> zandelHostOpenedProvider;
// The fetched identity of one page address.
extern const FutureProviderFamily<ZandelIdentity, QString> zandelIdentityFetchProvider;
// By origin: the fetched name and icon, else those stored in the host's entry.
extern const ProviderFamily<ZandelIdentity, QString> zandelIdentityProvider;
