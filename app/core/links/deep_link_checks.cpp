#include "app/core/links/deep_link_checks.h"

#include <QUrlQuery>

bool hasUserIdForm(const QString& id)
{
    static const QString prefix = QStringLiteral("usr_");
    if (id.size() != prefix.size() + 26 || !id.startsWith(prefix)) return false;
    for (qsizetype i = prefix.size(); i < id.size(); ++i) {
        const QChar c = id.at(i);
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return false;
    }
    return true;
}

bool isAcceptedDeepLink(const QUrl& url)
{
    // A user link stays one even when it carries a code too.
    if (const std::optional<QString> userId = userIdForDeepLink(url)) return hasUserIdForm(*userId);
    return agentImageCodeForDeepLink(url).has_value();
}

std::optional<QString> draftForDeepLink(const QUrl& url)
{
    const QString draft = QUrlQuery(url).queryItemValue(QStringLiteral("draft"), QUrl::FullyDecoded);
    if (draft.isEmpty()) return std::nullopt;
    return draft;
}

QString DeepLink::buildUserLink(const QString& userId)
{
    return QLatin1String(kAppLinkScheme) + QStringLiteral("://u/") + userId;
}

QString DeepLink::webHost()
{
    return QStringLiteral(HALVORN_WEB_HOST);
}

QString DeepLink::buildShareUrl(const QString& userId)
{
    return QStringLiteral("https://") + webHost() + QStringLiteral("/u/") + userId;
}

QString DeepLink::buildAgentImageShareUrl(const QString& code)
{
    // The code comes from a link anyone can write: encoded, it can add no parameter of its own.
    return QStringLiteral("https://") + webHost() + QStringLiteral("/halvorn/share?code=") +
           QString::fromLatin1(QUrl::toPercentEncoding(code));
}
