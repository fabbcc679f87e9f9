/*
 * Recognises the application's own links and builds them. Each reader first checks scheme and host
 * through isOwnLink, except the draft reader, and then takes its value from the path or the query,
 * returning none for anything that does not fit. A link counts as routable when either the user
 * reader or the agent-image reader accepts it, so a new kind of link must be added there too.
 */
#include "app/core/router/deep_link.h"

#include <QUrlQuery>

namespace {

const QString kDeepLinkScheme = QStringLiteral("halvorn");

bool isOwnLink(const QUrl& url, const QString& host)
{
    // Only the link's side is lowered, so the scheme constant and the hosts passed in must be
    // lower case.
    return url.isValid() && url.scheme().toLower() == kDeepLinkScheme && url.host().toLower() == host;
}

std::optional<QString> deepLinkQueryValue(const QUrl& url, const QString& key)
{
    const QUrlQuery query(url);
    if (!query.hasQueryItem(key)) return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

} // namespace

bool hasUserIdForm(const QString& id)
{
    static const QString prefix = QStringLiteral("usr_");
    // The total length must be 30, the 4 characters of the prefix plus 26.
    if (id.size() != prefix.size() + 26 || !id.startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < id.size(); ++i) {
        const QChar c = id.at(i);
        // Explicit ASCII ranges, because QChar's isDigit and isUpper would also accept characters
        // of other scripts. Lower-case letters are refused.
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    }
    return true;
}

std::optional<QString> userIdForDeepLink(const QUrl& url)
{
    if (!isOwnLink(url, QStringLiteral("u"))) return std::nullopt;
    // Decoding comes before the split, so an escaped "%2F" separates segments as well and "a%2Fb"
    // is refused as two. Skipping empty parts lets a trailing slash pass.
    const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() != 1) return std::nullopt;
    // The id goes into lookups and REST paths: only the user-id form is taken.
    if (!hasUserIdForm(segments.front())) return std::nullopt;
    return segments.front();
}

std::optional<QString> agentImageCodeForDeepLink(const QUrl& url)
{
    if (!isOwnLink(url, QStringLiteral("shared-agent"))) return std::nullopt;
    std::optional<QString> code = deepLinkQueryValue(url, QStringLiteral("code"));
    if (!code || code->isEmpty()) return std::nullopt;
    return code;
}

bool isRoutableDeepLink(const QUrl& url)
{
    return userIdForDeepLink(url).has_value() || agentImageCodeForDeepLink(url).has_value();
}

bool chatRequestedForDeepLink(const QUrl& url)
{
    // An absent "chat" is an empty optional, which never equals "1"; neither does "true".
    return userIdForDeepLink(url) && deepLinkQueryValue(url, QStringLiteral("chat")) == QStringLiteral("1");
}

std::optional<QString> draftForDeepLink(const QUrl& url)
{
    // Looks at the query alone, so the caller has to establish the kind of link first.
    std::optional<QString> draft = deepLinkQueryValue(url, QStringLiteral("draft"));
    if (!draft || draft->isEmpty()) return std::nullopt;
    return draft;
}

QString DeepLink::buildUserLink(const QString& userId)
{
    return kDeepLinkScheme + QStringLiteral("://u/") + userId;
}

QString DeepLink::buildShareUrl(const QString& userId)
{
    return QStringLiteral("https://") + kWebHost + QStringLiteral("/u/") + userId;
}

QString DeepLink::buildAgentImageShareUrl(const QString& code)
{
    return QStringLiteral("https://") + kWebHost + QStringLiteral("/halvorn/share?code=") + code;
}
