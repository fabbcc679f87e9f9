#pragma once
// A local agent's binding to this computer: which chat account, which conversation, which host
// and folders, and the owner's per-agent knobs. The tokens travel with it in memory but are
// kept only in the secure store, never in the file.

#include "platform/json/json.h"

#include <QString>

#include <optional>

// What copyWith replaces; a clear flag wins over a value given for the same field.
struct LocalAgentBindingChanges {
    std::optional<QString> hostId;
    std::optional<QString> workdir;
    std::optional<QString> workspaceRoot;
    std::optional<QString> nickname;
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> model;
    std::optional<QString> effort;
    std::optional<QString> character;
    std::optional<int> timeoutSeconds;
    std::optional<int> heartbeatMinutes;
    bool clearModel = false;
    bool clearEffort = false;
    bool clearTimeout = false;
    bool clearHeartbeat = false;
};

struct LocalAgentBinding {
    QString agentId;
    QString userId;
    QString ownerId;
    QString conversationId;
    QString hostId;
    QString workdir;
    QString workspaceRoot;
    QString bookmark;
    std::optional<QString> hostProfile;
    QString nickname;
    QString accessToken;
    QString refreshToken;
    QString createdAt;
    std::optional<QString> model;
    std::optional<QString> effort;
    std::optional<QString> character;
    std::optional<int> timeoutSeconds;
    std::optional<int> heartbeatMinutes;

    bool operator==(const LocalAgentBinding&) const = default;

    LocalAgentBinding copyWith(const LocalAgentBindingChanges& changes) const;

    // The file form; tokens are left out.
    Json toJson() const;
    // None when "agent_id" or "user_id" is missing or empty, or a member has the wrong type.
    // Tokens an older file still holds are read.
    static std::optional<LocalAgentBinding> fromJson(const Json& json);

    // The last named folder of a path (either separator), or the path itself.
    static QString defaultNicknameFor(const QString& path);
};
