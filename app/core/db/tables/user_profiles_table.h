/*
 * Maps the profile cache, keyed by id, so a user or agent has at most one cached row. Each text
 * column other than the id has an SQL default, so a profile can be stored when only some of its
 * fields are known. The row struct has no optional members, so an unknown field is held as text
 * rather than as null. The companion has no insert() helper, and id and cachedAt have no default,
 * so the caller has to set both.
 */
#pragma once
// `user_profiles`: cached profiles of users and agents looked up before.

#include "platform/sqlite/table.h"

struct UserProfileRow {
    QString id;
    QString name;
    // A row built in memory starts with an empty type and source; 'human' and 'self' are defaults
    // of the columns, not of this struct.
    QString type;
    QString avatarUrl;
    QString bio;
    QString agentId;
    QString ownerId;
    QString platform;
    QString source;
    int64_t cachedAt = 0;
    bool operator==(const UserProfileRow&) const = default;
};

struct UserProfilesCompanion {
    Value<QString> id;
    Value<QString> name;
    Value<QString> type;
    Value<QString> avatarUrl;
    Value<QString> bio;
    Value<QString> agentId;
    Value<QString> ownerId;
    Value<QString> platform;
    Value<QString> source;
    Value<int64_t> cachedAt;
    Value<int64_t> rowid;
};

struct UserProfilesTable {
    using Row = UserProfileRow;
    using Companion = UserProfilesCompanion;
    static constexpr const char* sqlName = "user_profiles";
    static constexpr const char* rowName = "UserProfileRow";
    static constexpr const char* companionName = "UserProfilesCompanion";
    static inline const auto id = sqltable::column("id", "id", &Row::id, &Companion::id);
    static inline const auto name =
        sqltable::column("name", "name", &Row::name, &Companion::name, {.defaultSql = "''"});
    static inline const auto type =
        sqltable::column("type", "type", &Row::type, &Companion::type, {.defaultSql = "'human'"});
    static inline const auto avatarUrl =
        sqltable::column("avatar_url", "avatarUrl", &Row::avatarUrl, &Companion::avatarUrl, {.defaultSql = "''"});
    static inline const auto bio = sqltable::column("bio", "bio", &Row::bio, &Companion::bio, {.defaultSql = "''"});
    static inline const auto agentId =
        sqltable::column("agent_id", "agentId", &Row::agentId, &Companion::agentId, {.defaultSql = "''"});
    static inline const auto ownerId =
        sqltable::column("owner_id", "ownerId", &Row::ownerId, &Companion::ownerId, {.defaultSql = "''"});
    static inline const auto platform =
        sqltable::column("platform", "platform", &Row::platform, &Companion::platform, {.defaultSql = "''"});
    static inline const auto source =
        sqltable::column("source", "source", &Row::source, &Companion::source, {.defaultSql = "'self'"});
    static inline const auto cachedAt = sqltable::column("cached_at", "cachedAt", &Row::cachedAt, &Companion::cachedAt);
    static auto columns() {
        // A new column has to be listed here as well as declared above. std::tie keeps references,
        // which stay valid because the columns are static members.
        return std::tie(id, name, type, avatarUrl, bio, agentId, ownerId, platform, source, cachedAt);
    }
    static inline const sqltable::Keys primaryKey{"id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(UserProfilesTable)
