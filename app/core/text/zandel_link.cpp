/*
 * Finds, checks and normalises links to mini apps. Text goes through a broad pattern, loses its
 * trailing punctuation and is then judged by the strict host test. That test reads the one domain
 * string kept here, so a change through setZandelAppDomain applies to later checks and leaves
 * earlier results as they were.
 */
#include "app/core/text/zandel_link.h"

#include "app/l10n/app_locale.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// The string is built on first use, so the suffix is available even while other static objects are
// being constructed. The setter writes through the returned reference.
QString& appDomain()
{
    static QString domain = QStringLiteral("halvorn.app");
    return domain;
}

const QString kTrailingMarks = QStringLiteral(".,!?:;*\u3002\uFF0C\uFF01\uFF1F\uFF1A\uFF1B\u3001\u2026\uFF09\u300D\u300F\u3011\u3009\u300B");

} // namespace

void setZandelAppDomain(const QString& domain) { appDomain() = domain.trimmed().toLower(); }

QString zandelHostSuffix() { return ".apps." + appDomain(); }

bool isZandelUrl(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") return false;
    const QString host = url.host().toLower();
    const QString suffix = zandelHostSuffix();
    // The size test demands at least one character before the suffix, so the bare suffix is no
    // mini app.
    return host.size() > suffix.size() && host.endsWith(suffix);
}

const QRegularExpression& zandelUrlCandidatePattern()
{
    static const QRegularExpression re(QStringLiteral("https?://[A-Za-z0-9\\-._~:/?#@!$&*+,;=%]+"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString cutTrailingMarks(QString candidate)
{
    while (!candidate.isEmpty() && kTrailingMarks.contains(candidate.back())) candidate.chop(1);
    return candidate;
}

std::optional<QString> firstZandelUrl(const QString& text)
{
    // Every candidate holds "://": most texts are over without starting the expression.
    if (!text.contains(QLatin1String("://"))) return std::nullopt;
    auto it = zandelUrlCandidatePattern().globalMatch(text);
    while (it.hasNext()) {
        const QString cut = cutTrailingMarks(it.next().captured(0));
        // A candidate on another host does not end the search; the next one is tried.
        if (isZandelUrl(cut)) return cut;
    }
    return std::nullopt;
}

bool isBareZandelLink(const QString& text)
{
    const QString trimmed = text.trimmed();
    const std::optional<QString> first = firstZandelUrl(trimmed);
    // Text around the link, or a mark cut from its end, makes the two strings differ.
    return first && *first == trimmed;
}

std::optional<QString> zandelHostKey(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid()) return std::nullopt;
    const QString host = parsed.host().toLower();
    if (host.isEmpty()) return std::nullopt;
    // Scheme, port and path are left out, so links to different pages of one host share a key.
    return host;
}

QString zandelUrlWithLang(const QString& url, const QString& languageTag)
{
    QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return url;
    QUrlQuery query(parsed);
    // Removing first matters: addQueryItem appends, and an old "lang" would otherwise stay beside
    // the new one.
    query.removeAllQueryItems(QStringLiteral("lang"));
    query.addQueryItem(QStringLiteral("lang"), languageTag.isEmpty() ? activeAppLocale().toLanguageTag() : languageTag);
    parsed.setQuery(query);
    if (parsed.path().isEmpty()) parsed.setPath(QStringLiteral("/"));
    return parsed.toString(QUrl::FullyEncoded);
}
