#pragma once
// One remembered mini app of the signed-in user, and its JSON form in the preference store.
// Entries are the same entry when their hosts are; the other fields do not take part.

#include "platform/json/json.h"

#include <QString>

#include <cstdint>
#include <optional>

struct ZandelEntry {
    QString host;           // lower-case host key; never empty
    QString name;           // the name it was opened under; the host when none was given
    QString iconUrl;        // given when opened; may be empty
    QString lastUrl;        // without the added language parameter; never empty
    int64_t lastOpenedAtMs = 0;
    int64_t firstOpenedAtMs = 0;
    QString ownerAgentId;   // the owning agent's user id; empty when unknown
    QString resolvedName;   // read from the app's page
    QString resolvedIconUrl;

    ZandelEntry copyWith(const QString& resolvedName, const QString& resolvedIconUrl) const;
    bool operator==(const ZandelEntry& other) const { return host == other.host; }

    // Keys in a fixed order; empty optional fields are left out.
    Json toJson() const;
    // Nothing when "host" or "lastUrl" is missing or empty.
    static std::optional<ZandelEntry> fromJson(const Json& j);
};
