#pragma once
// What the root checks of an application link before it looks anything up: a user link's id
// comes from outside and goes into lookups and REST paths, so only ids of the user-id form
// ("usr_" and 26 characters of 0-9 and A-Z) are taken. Also the link's draft and the builders
// of the application's links and share addresses.
//
//   if (!isAcceptedDeepLink(url)) drop(url);

#include "app/core/links/deep_link.h"

#include <QString>
#include <QUrl>

#include <optional>

bool hasUserIdForm(const QString& id);
// Routable, and a user link's id has the user-id form.
bool isAcceptedDeepLink(const QUrl& url);
// The "draft" of a link; none when absent or empty.
std::optional<QString> draftForDeepLink(const QUrl& url);

struct DeepLink {
    // The host of the service's web site in share addresses (a setting of the build).
    static QString webHost();
    static QString buildUserLink(const QString& userId);
    static QString buildShareUrl(const QString& userId);
    static QString buildAgentImageShareUrl(const QString& code);
};
