#pragma once
// Where a mini app's icon comes from and what its request carries: an explicit http(s) icon
// address, else the site's "/favicon.ico"; the session cookie only over https, only to a
// mini-app host the user has opened, read from the secure store.
//
//   QString icon = zandelIconSource(iconUrl, pageUrl);        // empty: the sparkle
//   HttpHeaders h = zandelFaviconHeaders(icon, token, opened);

#include "platform/async/task.h"
#include "platform/http_server/http_headers.h"
#include "platform/secure_store/secure_store.h"

#include <QSet>
#include <QString>

#include <optional>

bool zandelIsHttpUrl(const QString& text);
// scheme://host[:port]/favicon.ico of a trimmed http(s) page address; empty otherwise.
QString zandelFaviconUrl(const QString& pageUrl);
// The trimmed icon address when it is http(s), else the page's favicon address.
QString zandelIconSource(const QString& iconUrl, const QString& pageUrl);
bool zandelIconIsSvg(const QString& iconUrl);
// One "Cookie: access_token=..." for https mini-app addresses of an opened host; else none.
// Mini-app addresses are those of isZandelUrl (the deployment's mini-app domain).
HttpHeaders zandelAuthHeaders(const QString& url, const std::optional<QString>& token, const QSet<QString>& openedHosts);
HttpHeaders zandelFaviconHeaders(const QString& iconUrl, const std::optional<QString>& token,
                                 const QSet<QString>& openedHosts);
// The signed-in user's access token from the secure store (never the preference file);
// nothing on any failure. The last value read is kept for views whose own read is pending.
Task<std::optional<QString>> storedAccessToken(SecureStore& store);
std::optional<QString> lastStoredAccessToken();
