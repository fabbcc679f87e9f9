/*
 * Sorts a read page into one of three verdicts by a chain of tests in which the first that fits
 * decides. judgePage looks at the address and the status before the text length, and searches the
 * HTML only where those leave the matter open. The helpers keep no state beyond their compiled
 * patterns.
 */
#include "app/features/local_agents/logic/eyes/page_verdict.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace {

bool pageVerdictLooksLikeLogin(const QUrl& uri)
{
    static const char* const paths[] = {"/login", "/signin", "/sign_in", "/sign-in", "/log_in",
                                        "/log-in", "/auth/", "/oauth", "/session/new", "/account/login"};
    // Path fragments match anywhere in the path, but these must open the host; the closing dot
    // lets "login." count and "loginhelp." not.
    static const char* const hosts[] = {"accounts.", "account.", "passport.", "login.", "signin.", "auth."};
    const QString path = uri.path().toLower();
    for (const char* fragment : paths)
        if (path.contains(QLatin1String(fragment))) return true;
    const QString host = uri.host().toLower();
    for (const char* prefix : hosts)
        if (host.startsWith(QLatin1String(prefix))) return true;
    return false;
}

bool pageVerdictHasPasswordField(const QString& html)
{
    // The blank demanded before "type" keeps attributes such as data-type from matching.
    static const QRegularExpression password(QStringLiteral("<input[^>]*\\stype\\s*=\\s*[\"']?password"),
                                             QRegularExpression::CaseInsensitiveOption);
    return password.match(html).hasMatch();
}

bool pageVerdictHasScript(const QString& html)
{
    return html.contains(QLatin1String("<script"), Qt::CaseInsensitive);
}

bool pageVerdictOffersSignIn(const QString& html)
{
    static const QRegularExpression href(QStringLiteral("href\\s*=\\s*[\"']([^\"']*)[\"']"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (auto it = href.globalMatch(html); it.hasNext();) {
        const QString value = it.next().captured(1);
        if (value.isEmpty()) continue;
        // A relative link such as "/login" parses too, and its path is enough for the login test.
        const QUrl uri(value);
        if (!uri.isValid()) continue;
        const QString query = uri.query().toLower();
        if (pageVerdictLooksLikeLogin(uri) || query.contains(QLatin1String("login")) ||
            query.contains(QLatin1String("signin")))
            return true;
    }
    return false;
}

} // namespace

PageVerdict judgePage(int contentLength, const QUrl& finalUri, const QString& html, const QUrl& requestedUri,
                      std::optional<int> status, bool plainText)
{
    if (plainText) return contentLength > 0 ? PageVerdict::ok : PageVerdict::emptyShell;
    const bool moved = finalUri.host().compare(requestedUri.host(), Qt::CaseInsensitive) != 0 ||
                       finalUri.path() != requestedUri.path();
    // Only being sent to a login address from elsewhere makes a wall here; a login page that was
    // asked for goes on to the tests below.
    if (!pageVerdictLooksLikeLogin(requestedUri) && moved && pageVerdictLooksLikeLogin(finalUri))
        return PageVerdict::loginWall;
    // A 403 with 250 characters is a wall; with 2000 it is one only when the page links to a
    // sign-in.
    if (status && (*status == 401 || *status == 403) && (contentLength < 300 || pageVerdictOffersSignIn(html)))
        return PageVerdict::loginWall;
    if (contentLength >= 600) return PageVerdict::ok;
    if (contentLength >= 300) return pageVerdictHasPasswordField(html) ? PageVerdict::loginWall : PageVerdict::ok;
    if (pageVerdictHasPasswordField(html)) return PageVerdict::loginWall;
    // Reached only below 300 characters and without a password field: 120 characters with a script
    // tag make an empty shell, 120 without one a short but real page.
    if (contentLength == 0 || pageVerdictHasScript(html)) return PageVerdict::emptyShell;
    return PageVerdict::ok;
}
