#pragma once
// The addressing records of a realtime frame: the addressed conversation ("to") and the
// sender as the service stamps it.

#include "platform/json/json.h"

#include <QString>

#include <optional>

struct ChatRef {
    QString id;
    QString type; // "direct" or "group"

    static ChatRef fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const ChatRef&) const = default;
};

struct Sender {
    std::optional<QString> id;
    std::optional<QString> type; // kind of account, e.g. "user"
    std::optional<QString> nickName;

    // A present nick name is sanitised as a display name.
    static Sender fromJson(const Json& j);
    Json toJson() const;
    bool operator==(const Sender&) const = default;
};

inline void to_json(Json& j, const ChatRef& v) { j = v.toJson(); }
inline void to_json(Json& j, const Sender& v) { j = v.toJson(); }
