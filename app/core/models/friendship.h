#pragma once
// One friend of the signed-in user.

#include "platform/json/json.h"

#include <QString>

struct Friendship {
    QString id;
    QString name; // sanitised "nickname"
    QString avatarUrl;
    QString type = QStringLiteral("human");
    QString bio;
    QString status = QStringLiteral("offline");
    QString remark; // sanitised
    QString ownerId;

    static Friendship fromJson(const Json& j);
    // The remark when the user gave one, else the friend's own name.
    QString displayName() const { return remark.isEmpty() ? name : remark; }

    bool operator==(const Friendship&) const = default;
};
