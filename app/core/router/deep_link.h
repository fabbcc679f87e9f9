#pragma once
// The application's own links ("halvorn://u/<user id>?chat=1&draft=…" and
// "halvorn://shared-agent?code=…"): what they carry, whether the root can route them, and the
// builders of the links and share addresses.
//
//   if (isRoutableDeepLink(url)) ...;
//   std::optional<QString> userId = userIdForDeepLink(url);   // only ids of the user-id form

#include <QString>
#include <QUrl>

#include <optional>

// "usr_" and 26 characters of 0-9 and A-Z.
bool hasUserIdForm(const QString& id);

// The one non-empty path segment of a user link, when it has the user-id form.
std::optional<QString> userIdForDeepLink(const QUrl& url);
// The non-empty "code" of an agent-image share link.
std::optional<QString> agentImageCodeForDeepLink(const QUrl& url);
bool isRoutableDeepLink(const QUrl& url);
// A user link whose "chat" is "1".
bool chatRequestedForDeepLink(const QUrl& url);
// The "draft" of a user link; none when absent or empty.
std::optional<QString> draftForDeepLink(const QUrl& url);

struct DeepLink {
    // The host of the service's web site in share addresses.
    static inline const QString kWebHost = QStringLiteral("halvorn.app");
    static QString buildUserLink(const QString& userId);
    static QString buildShareUrl(const QString& userId);
    static QString buildAgentImageShareUrl(const QString& code);
};
