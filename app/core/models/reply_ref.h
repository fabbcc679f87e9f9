#pragma once
// The quoted message of a reply, with the preview that travels beside it.

#include "app/core/models/fragment.h"
#include "platform/json/json.h"

#include <QString>

#include <optional>
#include <vector>

struct Message;

struct ReplyRef {
    QString replyToMsgId;
    std::optional<QString> senderId;
    std::optional<QString> nickName;
    std::vector<Fragment> fragments;

    // {its id, its sender id, its sender's display name, its fragments}.
    static ReplyRef quoting(const Message& quoted);

    // "reply_to_msg_id" is required text; the nick name is sanitised.
    static ReplyRef fromJson(const Json& j);
    Json toJson() const;

    bool operator==(const ReplyRef&) const = default;
};

inline void to_json(Json& j, const ReplyRef& v) { j = v.toJson(); }
