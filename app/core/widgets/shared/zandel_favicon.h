#pragma once
// Where a mini app's icon comes from and what its request carries: an explicit http(s) icon
// address, else the site's "/favicon.ico"; the session cookie only over https, only to a
// mini-app host the user has opened, read from the secure store.
//
//   QString icon = zandelIconSource(iconUrl, pageUrl);        // empty: the sparkle
//   HttpHeaders h = zandelFaviconHeaders(icon, token, opened);

#include "app/core/services/zandel/zandel_auth.h"
#include "platform/http_server/http_headers.h"

#include <QSet>
#include <QString>

#include <optional>

bool zandelIsHttpUrl(const QString& text);
// scheme://host[:port]/favicon.ico of a trimmed http(s) page address; empty otherwise.
QString zandelFaviconUrl(const QString& pageUrl);
// The trimmed icon address when it is http(s), else the page's favicon address.
QString zandelIconSource(const QString& iconUrl, const QString& pageUrl);
bool zandelIconIsSvg(const QString& iconUrl);
HttpHeaders zandelFaviconHeaders(const QString& iconUrl, const std::optional<QString>& token,
                                 const QSet<QString>& openedHosts);
