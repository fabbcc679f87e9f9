/*
 * Builds common requests, compares origins and turns failures into typed errors with loggable
 * text. HttpExchange creates an HttpError for a transport failure, and the error keeps copies of
 * its request and any response, so it stays valid after the exchange is gone.
 */
#include "platform/http/http_types.h"

HttpRequestOptions HttpRequestOptions::get(QString path, HttpQuery query)
{
    HttpRequestOptions r;
    r.method = "GET";
    r.path = std::move(path);
    r.queryParameters = std::move(query);
    return r;
}

HttpRequestOptions HttpRequestOptions::withJson(QByteArray method, QString path, const Json& body)
{
    HttpRequestOptions r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = QByteArray::fromStdString(body.dump());
    if (!r.headers.contains("Content-Type")) r.headers.set("Content-Type", "application/json");
    return r;
}

std::optional<Json> HttpClientResponse::json() const
{
    if (body.isEmpty()) return std::nullopt;
    return json::tryParse(std::string_view(body.constData(), static_cast<size_t>(body.size())));
}

namespace {

// For other schemes the result is -1, so two URLs that both lack a port still compare equal.
int defaultPortOf(const QString& scheme)
{
    if (scheme == u"https" || scheme == u"wss") return 443;
    if (scheme == u"http" || scheme == u"ws") return 80;
    return -1;
}

} // namespace

bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    if (a.host().isEmpty() || b.host().isEmpty()) return false;
    const QString scheme = a.scheme().toLower();
    // A missing port is filled in before comparing: https without a port equals https with 443,
    // but not https with 8443. Both calls can use one scheme because the schemes were found equal
    // first.
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPortOf(scheme)) == b.port(defaultPortOf(scheme));
}

QString toString(HttpErrorKind kind)
{
    switch (kind) {
    case HttpErrorKind::connectTimeout: return QStringLiteral("HttpErrorKind.connectTimeout");
    case HttpErrorKind::sendTimeout: return QStringLiteral("HttpErrorKind.sendTimeout");
    case HttpErrorKind::receiveTimeout: return QStringLiteral("HttpErrorKind.receiveTimeout");
    case HttpErrorKind::badCertificate: return QStringLiteral("HttpErrorKind.badCertificate");
    case HttpErrorKind::badResponse: return QStringLiteral("HttpErrorKind.badResponse");
    case HttpErrorKind::cancel: return QStringLiteral("HttpErrorKind.cancel");
    case HttpErrorKind::connectionError: return QStringLiteral("HttpErrorKind.connectionError");
    case HttpErrorKind::unknown: return QStringLiteral("HttpErrorKind.unknown");
    }
    // Reached if the value matches no enumerator, for instance after a cast from an integer.
    return QStringLiteral("HttpErrorKind.unknown");
}

HttpError::HttpError(HttpErrorKind kind, QString message, HttpRequestOptions request,
                     std::optional<HttpClientResponse> response, bool socketError)
    : kind_(kind), message_(std::move(message)), request_(std::move(request)), response_(std::move(response)),
      socketError_(socketError)
{
    // what() returns a pointer into this string, so the text is built once and kept. The members
    // that toString() reads are already initialized here.
    what_ = toString().toStdString();
}

std::optional<int> HttpError::statusCode() const
{
    // A status of 0 means that no HTTP status was received.
    if (!response_ || response_->status == 0) return std::nullopt;
    return response_->status;
}

QString HttpError::toString() const
{
    // The method and path only: queries, headers and bodies may carry secrets.
    QString text = QStringLiteral("HttpError(") + ::toString(kind_);
    if (auto status = statusCode()) text += QStringLiteral(", status %1").arg(*status);
    // A path of "/items?id=7" is shown as "/items".
    if (!request_.path.isEmpty())
        text += QStringLiteral(", ") + QString::fromLatin1(request_.method) + QLatin1Char(' ') +
                QUrl(request_.path).adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
    if (!message_.isEmpty()) text += QStringLiteral(": ") + message_;
    return text + QLatin1Char(')');
}
