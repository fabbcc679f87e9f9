/*
 * Turns an id into one percent-encoded path segment: "a/b" becomes "a%2Fb".
 */
#include "app/core/network/path_segment.h"

#include <QUrl>

QString encodePathSegment(const QString& segment)
{
    // Encoding leaves dots as they are, so these must be caught first.
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
        throw InvalidPathSegment("refusing path segment \"" + segment.toStdString() + "\"");
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}
