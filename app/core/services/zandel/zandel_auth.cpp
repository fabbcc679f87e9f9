/*
 * Builds the cookie header for a mini-app request and fetches the token that goes into it.
 * storedAccessToken remembers what it read in one process-wide slot, which lastStoredAccessToken
 * returns without waiting.
 */
#include "app/core/services/zandel/zandel_auth.h"

#include "app/core/providers/auth_provider.h"
#include "app/core/text/zandel_link.h"

#include <QUrl>

namespace {

std::optional<QString>& zandelLastToken()
{
    static std::optional<QString> last;
    return last;
}

} // namespace

HttpHeaders zandelAuthHeaders(const QString& url, const std::optional<QString>& token, const QSet<QString>& openedHosts)
{
    HttpHeaders headers;
    if (!token || token->isEmpty()) return headers;
    const QUrl parsed(url.trimmed());
    if (parsed.scheme().toLower() != u"https" || !isZandelUrl(url)) return headers;
    if (!openedHosts.contains(parsed.host().toLower())) return headers;
    headers.add("Cookie", "access_token=" + token->toUtf8());
    return headers;
}

Task<std::optional<QString>> storedAccessToken(SecureStore& store)
{
    std::optional<QString> token;
    try {
        token = co_await store.read(QString::fromLatin1(auth_keys::accessToken));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // Reached only when the read did not throw: a failed read leaves the earlier value in place,
    // while a read that finds no token overwrites it.
    zandelLastToken() = token;
    co_return token;
}

std::optional<QString> lastStoredAccessToken() { return zandelLastToken(); }
