/*
 * Recognises the application's links by scheme and host and extracts the user id or agent code
 * they carry. A link is routable exactly when one of the two extractors yields a value; the
 * navigation check first unwraps an Android intent address. Links raised inside the application go
 * out through one shared stream object.
 */
#include "app/core/links/deep_link.h"

#include <QUrlQuery>

namespace {

bool isAppLink(const QUrl& url, QLatin1String host)
{
    return url.isValid() && url.scheme().toLower() == QLatin1String(kAppLinkScheme) && url.host().toLower() == host;
}

QString deepLinkQueryValue(const QUrl& url, const QString& key)
{
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

std::optional<QString> userIdForDeepLink(const QUrl& url)
{
    if (!isAppLink(url, QLatin1String("u")))
        return std::nullopt;
    // Empty parts are skipped, so "/42/" gives "42", while "/" and "/a/b" are refused. Decoding
    // comes before the split, so an encoded slash separates too.
    QStringList segments = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (segments.size() != 1)
        return std::nullopt;
    return segments.front();
}

std::optional<QString> agentImageCodeForDeepLink(const QUrl& url)
{
    if (!isAppLink(url, QLatin1String("shared-agent")))
        return std::nullopt;
    const QString code = deepLinkQueryValue(url, QStringLiteral("code"));
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

bool isRoutableDeepLink(const QUrl& url)
{
    return userIdForDeepLink(url).has_value() || agentImageCodeForDeepLink(url).has_value();
}

bool chatRequestedForDeepLink(const QUrl& url)
{
    return userIdForDeepLink(url) && deepLinkQueryValue(url, QStringLiteral("chat")) == u"1";
}

std::optional<QUrl> uriFromAndroidIntent(const QUrl& url)
{
    if (!url.isValid() || url.scheme().toLower() != u"intent")
        return std::nullopt;
    for (const QString& item : url.fragment(QUrl::FullyDecoded).split(u';')) {
        if (!item.startsWith(QLatin1String("scheme=")))
            continue;
        // 7 is the length of "scheme=". The first such item decides; later ones are not examined.
        const QString scheme = item.mid(7);
        if (scheme.isEmpty())
            return std::nullopt;
        QUrl unwrapped = url;
        unwrapped.setFragment(QString());
        unwrapped.setScheme(scheme);
        // QUrl stores schemes in lower case and rejects malformed ones, so the comparison confirms
        // that the new scheme was accepted.
        if (!unwrapped.isValid() || unwrapped.scheme() != scheme.toLower())
            return std::nullopt;
        return unwrapped;
    }
    return std::nullopt;
}

bool isRoutableDeepLinkNavigation(const QUrl& url)
{
    const std::optional<QUrl> unwrapped = uriFromAndroidIntent(url);
    return isRoutableDeepLink(unwrapped.value_or(url));
}

namespace InAppDeepLinks {

InAppDeepLinkStream* stream()
{
    // Created on first use and not deleted, so the pointer stays valid for receivers until the
    // process ends.
    static auto* s = new InAppDeepLinkStream();
    return s;
}

void emitLink(const QUrl& url)
{
    emit stream()->link(url);
}

} // namespace InAppDeepLinks
