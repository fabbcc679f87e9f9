#pragma once
// The application's own links, scheme "halvorn": a user link "halvorn://u/<user id>" and an
// agent-image share link "halvorn://shared-agent?code=<code>"; Android intent links wrap
// them. Links raised inside the application travel on the in-app stream, which the shell
// handles like a link from outside.
//
//   if (isRoutableDeepLink(url)) InAppDeepLinks::emitLink(url);
//   QObject::connect(InAppDeepLinks::stream(), &InAppDeepLinkStream::link, shell, &Shell::open);

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

inline constexpr const char* kAppLinkScheme = "halvorn";

std::optional<QString> userIdForDeepLink(const QUrl& url);
std::optional<QString> agentImageCodeForDeepLink(const QUrl& url);
bool isRoutableDeepLink(const QUrl& url);
bool chatRequestedForDeepLink(const QUrl& url);
// An "intent" URI with a "scheme=" item in its fragment, as that scheme without the fragment.
std::optional<QUrl> uriFromAndroidIntent(const QUrl& url);
bool isRoutableDeepLinkNavigation(const QUrl& url);

class InAppDeepLinkStream : public QObject {
    Q_OBJECT
signals:
    void link(const QUrl& url);
};

namespace InAppDeepLinks {
void emitLink(const QUrl& url);
InAppDeepLinkStream* stream();
} // namespace InAppDeepLinks
