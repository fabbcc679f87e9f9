/*
 * Answers the questions a mini-app window has about addresses, origins, certificates, download
 * names and layout. Each answer comes from the arguments, with no state kept between calls;
 * zandelReserveDownloadFile is the one function that touches the disk. The navigation and download
 * rules share the same scheme and host parsing, which works on the raw text, so the window's host
 * should come from zandelUrlHost as well for the comparison to hold.
 */
#include "runner/web_engine/zandel/zandel_rules.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <fcntl.h>
#include <unistd.h>

QString zandelUrlHost(const QString& url)
{
    const qsizetype start = url.indexOf(QLatin1String("://"));
    if (start < 0) return {};
    qsizetype end = start + 3;
    while (end < url.size()) {
        const QChar c = url.at(end);
        if (c == u':' || c == u'/' || c == u'?' || c == u'#') break;
        ++end;
    }
    return url.mid(start + 3, end - start - 3).toLower();
}

QString zandelUrlScheme(const QString& url)
{
    const qsizetype colon = url.indexOf(u':');
    return colon < 0 ? QString() : url.left(colon).toLower();
}

namespace {

bool webScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

bool zandelNavigationAllowed(const QString& url, const QString& windowHost)
{
    const QString scheme = zandelUrlScheme(url);
    if (webScheme(scheme)) return !windowHost.isEmpty() && zandelUrlHost(url) == windowHost;
    return scheme == QLatin1String("about") || scheme == QLatin1String("data") || scheme == QLatin1String("blob");
}

bool zandelDownloadAllowed(const QString& url, const QString& windowHost)
{
    const QString scheme = zandelUrlScheme(url);
    if (scheme == QLatin1String("blob") || scheme == QLatin1String("data")) return true;
    return webScheme(scheme) && !windowHost.isEmpty() && zandelUrlHost(url) == windowHost;
}

QString zandelOriginKey(const QUrl& origin)
{
    const QString scheme = origin.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    const int port = origin.port(defaultPort);
    return scheme + QStringLiteral("://") + origin.host().toLower() + u':' + QString::number(port);
}

bool zandelPinnedCertificateAccepted(const QString& host, const QByteArray& leafDer, const QString& pinSha256,
                                     const QString& appDomain)
{
    // Brought to the form toHex() gives, lower case without colons, so "AB:CD" and "abcd" compare
    // alike.
    const QString pin = QString(pinSha256).remove(u':').trimmed().toLower();
    const QString domain = appDomain.trimmed().toLower();
    if (pin.isEmpty() || domain.isEmpty() || leafDer.isEmpty()) return false;
    const QString suffix = QStringLiteral(".apps.") + domain;
    const QString name = host.toLower();
    // With the domain "example.org", "x.apps.example.org" passes, while ".apps.example.org" has
    // nothing before the suffix and "xapps.example.org" lacks the dot.
    if (name.size() <= suffix.size() || !name.endsWith(suffix)) return false;
    return QString::fromLatin1(QCryptographicHash::hash(leafDer, QCryptographicHash::Sha256).toHex()) == pin;
}

QString zandelCleanDownloadName(const QString& proposed)
{
    QString name;
    for (const QChar c : proposed)
        if (c.unicode() >= 0x20 && !QStringLiteral("\"*/:<>?\\|").contains(c)) name.append(c);
    if (name.isEmpty()) return QStringLiteral("download");
    // The tail is kept because the extension sits there: a name of 100 characters loses its first
    // 20.
    return name.size() > 80 ? name.right(80) : name;
}

QString zandelReserveDownloadFile(const QString& folder, qint64 ms, const QString& proposed)
{
    if (folder.isEmpty() || !QDir().mkpath(folder)) return {};
    const QString name = QString::number(ms) + u'_' + zandelCleanDownloadName(proposed);
    const QFileInfo info(name);
    const QString suffix = info.suffix();
    // The number goes before the last extension: "5_a.tar.gz" has the base "5_a.tar", so the
    // second try is "5_a.tar (1).gz".
    const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    for (int n = 0; n < 1000; ++n) {
        const QString candidate = n == 0 ? name
                                         : base + QStringLiteral(" (%1)").arg(n) + (suffix.isEmpty() ? QString() : u'.' + suffix);
        const QString path = QDir(folder).filePath(candidate);
        // Created here and now, so a second download of the same name in the same millisecond
        // cannot take it too.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another number; a missing right or a full disk would fail the
        // next one as well.
        if (errno != EEXIST) return {};
    }
    return {};
}

ZandelTitleBarGeometry zandelTitleBarGeometry(int width, double scale, bool canDiscuss, int titleWidth, bool withIcon)
{
    ZandelTitleBarGeometry g;
    g.height = static_cast<int>(40 * scale);
    g.button = static_cast<int>(36 * scale);
    g.margin = static_cast<int>(8 * scale);
    g.iconSize = static_cast<int>(16 * scale);
    g.gap = static_cast<int>(6 * scale);
    const int w = width, b = g.button, m = g.margin, h = g.height;
    auto span = [h](int from, int to) { return QRect(from, 0, to - from, h); };
    // Buttons are laid inwards from both edges. At width 1024 and scale 1, reload spans 980 to
    // 1016, forward 944 to 980, discuss 908 to 944, back 8 to 44 and page forward 44 to 80.
    g.reload = span(w - m - b, w - m);
    g.forward = span(w - m - 2 * b, w - m - b);
    if (canDiscuss) g.discuss = span(w - m - 3 * b, w - m - 2 * b);
    g.back = span(m, m + b);
    g.pageForward = span(m + b, m + 2 * b);
    const int group = titleWidth + (withIcon ? g.iconSize + g.gap : 0);
    const int left = m + 2 * b + g.gap;
    const int right = w - static_cast<int>((canDiscuss ? 116 : 80) * scale);
    // Centred in the whole bar first, then pushed left off the right-hand buttons, but never past
    // `left`. At width 1024 with discuss, a group of 222 starts at 401; one of 900 starts at 86
    // and its title is cut at 902.
    int x = std::max(left, (w - group) / 2);
    if (x + group > right) x = std::max(left, right - group);
    g.groupX = x;
    const int titleX = x + (withIcon ? g.iconSize + g.gap : 0);
    const int buttonsLeft = (canDiscuss ? g.discuss.left() : g.forward.left()) - g.gap;
    g.titleLimit = std::min(buttonsLeft, titleX + titleWidth);
    return g;
}
