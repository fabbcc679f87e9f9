#include "app/core/widgets/shared/zandel_favicon.h"

#include <QUrl>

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

HttpHeaders zandelFaviconHeaders(const QString& iconUrl, const std::optional<QString>& token,
                                 const QSet<QString>& openedHosts)
{
    if (QUrl(iconUrl.trimmed()).host().isEmpty()) return {};
    return zandelAuthHeaders(iconUrl, token, openedHosts);
}
