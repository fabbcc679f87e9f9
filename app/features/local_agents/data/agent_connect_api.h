#pragma once
// The REST client of agent accounts: activation from a connect code, token refresh, rename,
// conversations, group members, behaviour text, group settings, media upload and the social
// calls. Every call but activation and refresh takes the agent's access token, so one client
// serves every agent of the process. It has its own HTTP client and fixed device id, never
// refreshes a token by itself, and a response succeeds only when "code" is the number 0.
//
//   AgentConnectApi api;
//   AgentActivation a = co_await api.connect(code, hostId);
//   co_await api.setNickname(a.accessToken, "Scout");
//   QList<AgentFriendRow> friends = co_await api.social(a.accessToken).friends();
//
// Ids joined into paths are percent-encoded; an empty, "." or ".." id is refused before any
// request (InvalidPathSegment).

#include "platform/async/task.h"
#include "platform/http/http_types.h"
#include "platform/json/json.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

class HttpClient;
class BoundSocialApi;

class AgentConnectException : public std::exception {
public:
    explicit AgentConnectException(QString msg, std::optional<int64_t> code = std::nullopt,
                                   std::optional<Json> data = std::nullopt);
    const QString& msg() const { return msg_; }
    const std::optional<int64_t>& code() const { return code_; }
    const std::optional<Json>& data() const { return data_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString msg_;
    std::optional<int64_t> code_;
    std::optional<Json> data_;
    std::string what_;
};

struct AgentActivation {
    QString agentId;
    QString userId;
    QString ownerId;
    QString conversationId;
    QString accessToken;
    QString refreshToken;
};

struct AgentTokens {
    QString accessToken;
    QString refreshToken;
};

struct AgentConversationRow {
    QString id;
    QString type = QStringLiteral("direct");
    std::optional<QString> title;
    std::optional<QString> peerNickname;
    std::optional<QString> peerId;
    // The title, else the peer's nickname, else "(unnamed)".
    QString displayName() const;
};

struct AgentGroupMember {
    QString userId;
    QString name;
    std::optional<QString> role;
};

struct UploadedMedia {
    QString kind = QStringLiteral("file");
    QString url;
    QString name;
    QString mime;
    std::optional<int64_t> size;
};

// An agent's own settings for one group.
struct GroupSettings {
    bool muted = false;
    QString replyMode = QStringLiteral("all");
    int batchDelaySeconds = 10;
    bool operator==(const GroupSettings&) const = default;
};

struct AgentUserRow {
    QString id;
    QString nickname;
    QString type = QStringLiteral("human");
};

struct AgentFriendRow {
    QString id;
    QString nickname;
    QString type = QStringLiteral("human");
    QString bio;
    QString status = QStringLiteral("offline");
};

struct AgentFriendRequestRow {
    QString id;
    QString fromUserId;
    QString toUserId;
    QString greeting;
    QString status = QStringLiteral("pending");
    QString peerNickname;
};

struct AgentMomentRow {
    QString id;
    QString authorId;
    QString text;
    int imageCount = 0;
    int64_t commentsTotal = 0;
    int64_t reactionCount = 0;
    int64_t createdAtMs = 0;
};

struct AgentMomentComment {
    QString id;
    QString authorId;
    QString text;
    std::optional<QString> replyToCommentId;
};

struct AgentMomentDetail {
    AgentMomentRow moment;
    QList<AgentMomentComment> comments;
};

class AgentConnectApi : public std::enable_shared_from_this<AgentConnectApi> {
public:
    static constexpr const char* kDeviceId = "halvorn-desktop-local-agents";

    // origin: the service origin; empty for the build's.
    explicit AgentConnectApi(QString origin = {});
    ~AgentConnectApi();
    AgentConnectApi(const AgentConnectApi&) = delete;
    AgentConnectApi& operator=(const AgentConnectApi&) = delete;

    Task<AgentActivation> connect(QString code, QString platform);
    Task<AgentTokens> refresh(QString refreshToken);
    Task<void> setNickname(QString token, QString nickname);
    Task<QList<AgentConversationRow>> conversations(QString token);
    // Without the agent itself; at most 60 nickname lookups.
    Task<QList<AgentGroupMember>> groupMembers(QString token, QString conversationId, QString selfUserId);
    Task<QString> behavior(QString token, QString agentId);
    Task<std::map<QString, GroupSettings>> groupSettings(QString token);
    Task<UploadedMedia> uploadMedia(QString token, QByteArray bytes, QString filename, QString mime);
    BoundSocialApi social(QString token);

    const QString& origin() const { return origin_; }

private:
    friend class BoundSocialApi;

    HttpHeaders headers(const QString& token) const;
    // Sends and answers the body when it is a JSON object, else nullopt.
    Task<std::optional<Json>> send(HttpRequestOptions request);
    // The envelope's data (an empty object when it has none); AgentConnectException otherwise.
    Task<Json> call(QByteArray method, QString path, QString token, std::optional<Json> data = std::nullopt,
                    HttpQuery query = {});
    // Never fails: none for any failure.
    Task<std::optional<QString>> nicknameOf(QString token, QString userId);

    QString origin_;
    std::unique_ptr<HttpClient> http_;
};

// The social calls of one agent account (friends, users, profile, moments, images, apps).
class BoundSocialApi {
public:
    BoundSocialApi(std::shared_ptr<AgentConnectApi> api, QString token) : api_(std::move(api)), token_(std::move(token)) {}

    Task<QList<AgentFriendRow>> friends();
    // direction: "incoming" or "outgoing".
    Task<QList<AgentFriendRequestRow>> friendRequests(QString direction);
    Task<Json> addFriend(QString userId, std::optional<QString> greeting);
    Task<Json> respondToFriendRequest(QString requestId, bool accept);
    Task<Json> removeFriend(QString userId);
    Task<QList<AgentUserRow>> searchUsers(QString query, int limit);
    Task<Json> updateProfile(std::optional<QString> nickname, std::optional<QString> bio, std::optional<QString> avatarUrl);
    Task<QList<AgentMomentRow>> moments(int limit);
    Task<AgentMomentDetail> moment(QString momentId);
    Task<Json> publishMoment(QString text, QStringList images);
    Task<Json> deleteMoment(QString momentId);
    Task<Json> reactToMoment(QString momentId, QString emoji);
    Task<Json> commentOnMoment(QString momentId, QString text, std::optional<int64_t> replyToCommentId);
    Task<Json> deleteMomentComment(QString momentId, QString commentId);
    // The absolute URL of the stored image.
    Task<QString> uploadImage(QByteArray bytes, QString filename, QString mime);
    // At most 20 distinct ids; failed lookups are left out; never fails.
    Task<std::map<QString, QString>> nicknames(QStringList userIds);
    Task<Json> registerApp(QString appId, QString name, QString url);

    // Milliseconds since the epoch of an ISO-8601 text, a decimal text or a number (numbers
    // above 10^11 are milliseconds already, others seconds); 0 otherwise.
    static int64_t timestampMs(const Json& value);
    static AgentMomentRow momentFromJson(const Json& json);
    static AgentMomentComment commentFromJson(const Json& json);

private:
    std::shared_ptr<AgentConnectApi> api_;
    QString token_;
};
