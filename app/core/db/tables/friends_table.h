/*
 * Maps the friends table to C++ in the same three parts as the other tables: a full row, a
 * companion with settable columns, and a descriptor that joins both to the SQL names. The three
 * parts and `columns()` have to change together.
 */
#pragma once
// `friends`: the cached friends list, replaced as a whole.

#include "platform/sqlite/table.h"

// No member is optional, so a missing text is an empty string, never NULL. Comparison includes
// `cachedAt`, so two otherwise equal friends cached at different times are unequal.
struct FriendRow {
    QString friendId;
    QString friendName;
    QString friendAvatarUrl;
    QString friendType;
    QString friendBio;
    QString friendStatus;
    QString ownerId;
    QString remark;
    int64_t cachedAt = 0;
    bool operator==(const FriendRow&) const = default;
};

// Columns left unset here are not part of the write; on an insert they take the default declared
// in FriendsTable.
struct FriendsCompanion {
    Value<QString> friendId;
    Value<QString> friendName;
    Value<QString> friendAvatarUrl;
    Value<QString> friendType;
    Value<QString> friendBio;
    Value<QString> friendStatus;
    Value<QString> ownerId;
    Value<QString> remark;
    Value<int64_t> cachedAt;
    Value<int64_t> rowid;
};

struct FriendsTable {
    using Row = FriendRow;
    using Companion = FriendsCompanion;
    static constexpr const char* sqlName = "friends";
    static constexpr const char* rowName = "FriendRow";
    static constexpr const char* companionName = "FriendsCompanion";
    static inline const auto friendId = sqltable::column("friend_id", "friendId", &Row::friendId, &Companion::friendId);
    static inline const auto friendName =
        sqltable::column("friend_name", "friendName", &Row::friendName, &Companion::friendName, {.defaultSql = "''"});
    static inline const auto friendAvatarUrl =
        sqltable::column("friend_avatar_url", "friendAvatarUrl", &Row::friendAvatarUrl, &Companion::friendAvatarUrl,
                         {.defaultSql = "''"});
    // An insert without a type stores 'human', and one without a status 'offline'. A FriendRow
    // made in code has empty strings in both places until they are filled.
    static inline const auto friendType = sqltable::column("friend_type", "friendType", &Row::friendType,
                                                           &Companion::friendType, {.defaultSql = "'human'"});
    static inline const auto friendBio =
        sqltable::column("friend_bio", "friendBio", &Row::friendBio, &Companion::friendBio, {.defaultSql = "''"});
    static inline const auto friendStatus = sqltable::column("friend_status", "friendStatus", &Row::friendStatus,
                                                             &Companion::friendStatus, {.defaultSql = "'offline'"});
    static inline const auto ownerId =
        sqltable::column("owner_id", "ownerId", &Row::ownerId, &Companion::ownerId, {.defaultSql = "''"});
    static inline const auto remark =
        sqltable::column("remark", "remark", &Row::remark, &Companion::remark, {.defaultSql = "''"});
    // Without a default, like `friend_id`, so whoever inserts a row has to supply both.
    static inline const auto cachedAt = sqltable::column("cached_at", "cachedAt", &Row::cachedAt, &Companion::cachedAt);
    // Lists the columns in the order of FriendRow's members; a column missing here would not be
    // part of the tuple.
    static auto columns() {
        return std::tie(friendId, friendName, friendAvatarUrl, friendType, friendBio, friendStatus, ownerId, remark,
                        cachedAt);
    }
    // `friend_id` alone is the key, so two rows that differ only in `owner_id` cannot exist side
    // by side.
    static inline const sqltable::Keys primaryKey{"friend_id"};
};
HALVORN_TABLE_RECORD_FUNCTIONS(FriendsTable)
