#pragma once
// The signed-in user as the service describes them.

#include "platform/json/json.h"

#include <QString>

#include <optional>

struct User {
    QString id;
    QString username; // sanitised
    QString phone;
    QString email;
    QString avatarUrl;
    QString type = QStringLiteral("human");
    QString nickname; // sanitised
    std::optional<QString> locale;

    // "id", or "user_id" when "id" is absent; either may be a number.
    static User fromJson(const Json& j);

    bool operator==(const User&) const = default;
};
