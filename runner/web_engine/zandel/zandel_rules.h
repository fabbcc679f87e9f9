#pragma once
// What a mini-app window lets through and where its downloads go: the host and scheme of an
// address, the navigation and download rules against the window's own host, the download file
// name, and the title bar's geometry.

#include <QRect>
#include <QString>
#include <QUrl>

// The text after the first "://" up to ':', '/', '?' or '#', lower-cased; empty without "://".
// A user-info part in front of the host is kept.
QString zandelUrlHost(const QString& url);
// The text before the first ':', lower-cased; empty without ':'.
QString zandelUrlScheme(const QString& url);

// http(s) only to the window's own host (any port or either scheme); about, data and blob
// always; anything else refused.
bool zandelNavigationAllowed(const QString& url, const QString& windowHost);
// blob and data always; http(s) only from the window's own host.
bool zandelDownloadAllowed(const QString& url, const QString& windowHost);

// An origin as permissions are kept: scheme, host and port, lower case.
QString zandelOriginKey(const QUrl& origin);
// How long after the user's click, touch or key press what the page opens counts as asked for
// by the user (the web engine's own span of user activation).
inline constexpr qint64 kZandelUserActivationMs = 5'000;

// Whether a certificate error on a mini-app page is overridden: only for a host under
// ".apps." + the app domain whose leaf certificate (DER) has the pinned SHA-256 (hex; case and
// colons ignored). Without a pin or a domain, never.
bool zandelPinnedCertificateAccepted(const QString& host, const QByteArray& leafDer, const QString& pinSha256,
                                     const QString& appDomain);

// The proposed name without control characters and "*/:<>?\| and the double quote; "download"
// when nothing is left; at most its last 80 characters.
QString zandelCleanDownloadName(const QString& proposed);
// Creates "<folder>/<ms>_<clean name>" exclusively (" (n)" before the extension when taken) and
// returns its path; empty when no file can be created. `folder` is made when missing.
QString zandelReserveDownloadFile(const QString& folder, qint64 ms, const QString& proposed);

// The title bar at scale s for a client width: the five buttons, and where the icon and title
// group starts given the title's width (an icon adds its size and gap).
struct ZandelTitleBarGeometry {
    int height = 0;
    int button = 0;
    int margin = 0;
    QRect back, pageForward, discuss, forward, reload;
    int iconSize = 0;
    int gap = 0;
    int groupX = 0;     // left edge of the icon and title group
    int titleLimit = 0; // the title is cut here
};
ZandelTitleBarGeometry zandelTitleBarGeometry(int width, double scale, bool canDiscuss, int titleWidth, bool withIcon);
