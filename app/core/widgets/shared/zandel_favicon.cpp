#include "app/core/widgets/shared/zandel_favicon.h"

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

bool zandelIsHttpUrl(const QString& text)
{
    if (text.isEmpty()) return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

QString zandelFaviconUrl(const QString& pageUrl)
{
    const QString trimmed = pageUrl.trimmed();
    if (!zandelIsHttpUrl(trimmed)) return {};
    const QUrl url(trimmed);
    const QString scheme = url.scheme().toLower();
    const int defaultPort = scheme == u"https" ? 443 : 80;
    QString out = scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded);
    if (url.port() != -1 && url.port() != defaultPort) out += QLatin1Char(':') + QString::number(url.port());
    return out + QStringLiteral("/favicon.ico");
}

QString zandelIconSource(const QString& iconUrl, const QString& pageUrl)
{
    const QString icon = iconUrl.trimmed();
    if (zandelIsHttpUrl(icon)) return icon;
    return zandelFaviconUrl(pageUrl);
}

bool zandelIconIsSvg(const QString& iconUrl)
{
    const QUrl url(iconUrl.trimmed());
    const QString path = url.isValid() ? url.path() : QString();
    return path.toLower().endsWith(QLatin1String(".svg"));
}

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

HttpHeaders zandelFaviconHeaders(const QString& iconUrl, const std::optional<QString>& token,
                                 const QSet<QString>& openedHosts)
{
    if (QUrl(iconUrl.trimmed()).host().isEmpty()) return {};
    return zandelAuthHeaders(iconUrl, token, openedHosts);
}

Task<std::optional<QString>> storedAccessToken(SecureStore& store)
{
    std::optional<QString> token;
    try {
        token = co_await store.read(QString::fromLatin1(auth_keys::accessToken));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    zandelLastToken() = token;
    co_return token;
}

std::optional<QString> lastStoredAccessToken() { return zandelLastToken(); }
