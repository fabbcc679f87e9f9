#pragma once
// A mini app's identity (its name and icon as read from its page), the names shown for it, and
// the hosts the user has opened, which the entries controller fills. The identity of an origin
// is looked up by zandelIdentityProvider (app/core/services/zandel).
//
//   QString origin = zandelOriginUrl(pageUrl);                 // "https://x.apps.halvorn.app/"
//   QString shown = resolveZandelName(storedName, host, identity);

#include "platform/state/state.h"

#include <QHash>
#include <QSet>
#include <QString>

struct ZandelIdentity {
    QString name;
    QString iconUrl;
    bool isEmpty() const { return name.isEmpty() && iconUrl.isEmpty(); }
    bool operator==(const ZandelIdentity&) const = default;
};

// scheme://host[:port]/ of a trimmed http(s) address with a host (no default port); empty otherwise.
QString zandelOriginUrl(const QString& url);
// The identity's name, else the stored name unless it only repeats the host, else the short label.
QString resolveZandelName(const QString& storedName, const QString& host, const ZandelIdentity& identity = {});
// "app-" and the first 8 characters of a generated mini-app host; any other host as given.
QString shortZandelHostLabel(const QString& host);

// Lower-case hosts of the mini apps the user has opened or pinned.
extern const StateProvider<QSet<QString>> openedZandelHostsProvider;
