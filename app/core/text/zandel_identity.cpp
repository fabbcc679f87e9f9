/*
 * Turns the address and stored data of a mini app into an origin and a name to show. Naming falls
 * from the identity's name to the stored name and last to a shortened host. The shortening takes
 * its suffix from zandelHostSuffix(), so it follows the configured domain.
 */
#include "app/core/text/zandel_identity.h"

#include "app/core/text/zandel_link.h"

#include <QUrl>

QString zandelOriginUrl(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http" && scheme != u"https")) return {};
    const int defaultPort = scheme == u"https" ? 443 : 80;
    QString out = scheme + QStringLiteral("://") + parsed.host(QUrl::FullyEncoded);
    // Port 443 on https is dropped and 8443 is kept, so both spellings of a default port give the
    // same origin.
    if (parsed.port() != -1 && parsed.port() != defaultPort) out += QLatin1Char(':') + QString::number(parsed.port());
    return out + QLatin1Char('/');
}

QString resolveZandelName(const QString& storedName, const QString& host, const ZandelIdentity& identity)
{
    const QString resolved = identity.name.trimmed();
    if (!resolved.isEmpty()) return resolved;
    const QString stored = storedName.trimmed();
    if (!stored.isEmpty() && stored.compare(host.trimmed(), Qt::CaseInsensitive) != 0) return stored;
    return shortZandelHostLabel(host);
}

QString shortZandelHostLabel(const QString& host)
{
    const QString lower = host.trimmed().toLower();
    const QString suffix = zandelHostSuffix();
    // A host under another domain goes back untouched, with its case and outer spaces.
    if (!lower.endsWith(suffix)) return host;
    const QString label = lower.left(lower.size() - suffix.size());
    if (!label.startsWith(QLatin1String("app-"))) return host;
    const QString rest = label.mid(4);
    // "app-1234567890" becomes "app-12345678"; with eight characters or fewer after the prefix the
    // label stays whole.
    return rest.size() > 8 ? QStringLiteral("app-") + rest.left(8) : label;
}

const StateProvider<QSet<QString>> openedZandelHostsProvider{"openedZandelHosts", {}};
