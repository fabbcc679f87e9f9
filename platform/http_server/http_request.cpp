/*
 * Derives the request line, decoded path and parsed query from the stored raw bytes on each call,
 * leaving the fields unchanged.
 */
#include "platform/http_server/http_request.h"

#include <QUrl>

QByteArray HttpRequest::requestLine() const
{
    return method + ' ' + target + " HTTP/" + QByteArray::number(versionMajor) + '.' +
           QByteArray::number(versionMinor);
}

QString HttpRequest::decodedPath() const
{
    return QUrl::fromPercentEncoding(path);
}

QUrlQuery HttpRequest::queryItems() const
{
    return QUrlQuery(QString::fromUtf8(query));
}
