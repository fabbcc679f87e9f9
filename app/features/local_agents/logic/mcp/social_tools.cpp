/*
 * Turns a tool name and its JSON arguments into calls on a BoundSocialApi and gives back text for
 * the agent to read. runSocialTool is the way in and picks the handler; names without one of their
 * own go to socialSimpleGated, which refuses those it does not know. The handlers that show
 * moments fetch the rows first, then ask for the authors' nicknames in a single call. Handlers
 * that use runGated hand it their action as a closure, and the two gate codes come back as
 * ordinary answers. In the other handlers an AgentConnectException passes up to the caller.
 */
#include "app/features/local_agents/logic/mcp/social_tools.h"

#include "app/features/local_agents/logic/mcp/chat_tools.h"
#include "app/features/local_agents/logic/mcp/mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_tool_args.h"

#include <QDateTime>

namespace socialtools {

namespace {

// Falls back to the id when the map has no entry or an empty one, so authors can still be told
// apart.
QString socialNickname(const std::map<QString, QString>& nicknames, const QString& id)
{
    const auto it = nicknames.find(id);
    return it != nicknames.end() && !it->second.isEmpty() ? it->second : id;
}

// A path id from the arguments, refused when it could shape the REST path.
QString socialPathId(const Json& arguments, const char* key)
{
    const QString id = mcpargs::requiredString(arguments, key);
    mcpargs::pathIdArgument(QString::fromLatin1(key), id);
    return id;
}

Task<QString> socialListMoments(BoundSocialApi social, Json arguments)
{
    const int limit = int(mcpargs::optionalInt(arguments, "limit").value_or(20));
    Task<QList<AgentMomentRow>> listing = social.moments(limit);
    const QList<AgentMomentRow> rows = co_await std::move(listing);
    if (rows.isEmpty()) co_return QStringLiteral("(no moments yet)");
    // Each author is asked for once, in order of first appearance: rows by a, b, a look up a and
    // b.
    QStringList authors;
    for (const AgentMomentRow& row : rows)
        if (!authors.contains(row.authorId)) authors << row.authorId;
    Task<std::map<QString, QString>> lookup = social.nicknames(authors);
    const std::map<QString, QString> names = co_await std::move(lookup);
    QStringList parts;
    for (const AgentMomentRow& row : rows) parts << renderMoment(row, names);
    co_return parts.join(QLatin1Char('\n'));
}

Task<QString> socialGetMoment(BoundSocialApi social, Json arguments)
{
    const QString id = socialPathId(arguments, "moment_id");
    Task<AgentMomentDetail> reading = social.moment(id);
    const AgentMomentDetail detail = co_await std::move(reading);
    // The moment's author leads the list and commenters are added once each, so the one lookup
    // covers every name printed below.
    QStringList authors{detail.moment.authorId};
    for (const AgentMomentComment& c : detail.comments)
        if (!authors.contains(c.authorId)) authors << c.authorId;
    Task<std::map<QString, QString>> lookup = social.nicknames(authors);
    const std::map<QString, QString> names = co_await std::move(lookup);
    QString text = renderMoment(detail.moment, names);
    if (detail.comments.isEmpty()) co_return text + QStringLiteral("\n  (no comments yet)");
    for (const AgentMomentComment& c : detail.comments) {
        text += QStringLiteral("\n  #") + c.id + QStringLiteral("  ") + socialNickname(names, c.authorId);
        // A reply names the id of the comment it answers, the same id that stands after # on that
        // comment's line, so threads can be followed in a flat list.
        if (c.replyToCommentId) text += QStringLiteral(" (reply to ") + *c.replyToCommentId + QLatin1Char(')');
        text += QStringLiteral(": ") + c.text;
    }
    co_return text;
}

Task<QString> socialCreateMoment(BoundSocialApi social, Json arguments)
{
    const QString text = mcpargs::optionalString(arguments, "text").value_or(QString());
    const Json* given = json::find(arguments, "image_paths");
    const QStringList paths = given ? mcpargs::stringList(*given) : QStringList();
    if (text.isEmpty() && paths.isEmpty()) throw McpToolError("Give at least one of text or image_paths.");
    QStringList urls;
    // Uploads run one after another, before the gated action, because publishMoment takes their
    // results. The order of the paths is kept, and an exception here ends the tool before anything
    // is posted.
    for (const QString& path : paths) {
        const QByteArray bytes = chattools::readCapped(path);
        Task<QString> upload =
            social.uploadImage(bytes, mcpargs::baseName(path), chattools::mimeForPath(path, QStringLiteral("image/jpeg")));
        urls << co_await std::move(upload);
    }
    QString success = QStringLiteral("Moment posted");
    if (!urls.isEmpty()) success += QStringLiteral(" (%1 image(s))").arg(urls.size());
    success += QLatin1Char('.');
    // The closure holds copies, since it runs later inside runGated; mutable lets it call
    // non-const methods on its copy of social.
    std::function<Task<void>()> action = [social, text, urls]() mutable -> Task<void> {
        Task<Json> publishing = social.publishMoment(text, urls);
        co_await std::move(publishing);
    };
    Task<QString> gated = runGated(QStringLiteral("post a moment"), std::move(action), success);
    co_return co_await std::move(gated);
}

Task<QString> socialRespondRequest(BoundSocialApi social, Json arguments)
{
    const Json* accept = json::find(arguments, "accept");
    // Only a JSON boolean false declines. A missing accept, or one of another type such as the
    // string "false", counts as accepting.
    const bool accepted = !(accept && accept->is_boolean() && !accept->get<bool>());
    std::function<Task<void>()> action = [social, arguments, accepted]() mutable -> Task<void> {
        Task<Json> answering = social.respondToFriendRequest(socialPathId(arguments, "request_id"), accepted);
        co_await std::move(answering);
    };
    QString phrase = QStringLiteral("decline a friend request");
    QString success = QStringLiteral("Declined.");
    if (accepted) {
        phrase = QStringLiteral("accept a friend request");
        success = QStringLiteral("Accepted.");
    }
    Task<QString> gated = runGated(phrase, std::move(action), success);
    co_return co_await std::move(gated);
}

Task<QString> socialFriends(BoundSocialApi social)
{
    Task<QList<AgentFriendRow>> listing = social.friends();
    const QList<AgentFriendRow> rows = co_await std::move(listing);
    if (rows.isEmpty()) co_return QStringLiteral("(you have no friends yet. This is your own contact list, not the owner's)");
    QStringList lines;
    for (const AgentFriendRow& f : rows) {
        // Columns are id, name, type and status, joined by two spaces; an empty name is replaced
        // so that the later columns keep their place. The bio comes last and is left out when
        // empty.
        QStringList parts{f.id, f.nickname.isEmpty() ? QStringLiteral("(unnamed)") : f.nickname,
                          QStringLiteral("[") + f.type + QLatin1Char(']'), f.status};
        if (!f.bio.isEmpty()) parts << QLatin1Char('"') + f.bio + QLatin1Char('"');
        lines << parts.join(QStringLiteral("  "));
    }
    co_return lines.join(QLatin1Char('\n'));
}

Task<QString> socialRequests(BoundSocialApi social, Json arguments)
{
    const Json* given = json::find(arguments, "direction");
    // Only the exact string "outgoing" selects that side; a missing, differently written or
    // non-string value means incoming. The type is tested first because the get that follows needs
    // a string.
    const bool outgoing = given && given->is_string() && given->get<std::string>() == "outgoing";
    QString direction = QStringLiteral("incoming");
    if (outgoing) direction = QStringLiteral("outgoing");
    Task<QList<AgentFriendRequestRow>> listing = social.friendRequests(direction);
    const QList<AgentFriendRequestRow> rows = co_await std::move(listing);
    if (rows.isEmpty()) {
        if (outgoing) co_return QStringLiteral("(you have no outgoing requests awaiting a response)");
        co_return QStringLiteral("(no pending friend requests)");
    }
    QStringList lines;
    for (const AgentFriendRequestRow& r : rows) {
        QStringList parts{r.id, outgoing ? QStringLiteral("→ ") + r.toUserId : QStringLiteral("← ") + r.fromUserId};
        if (!r.peerNickname.isEmpty()) parts << r.peerNickname;
        if (!r.greeting.isEmpty()) parts << QLatin1Char('"') + r.greeting + QLatin1Char('"');
        parts << r.status;
        lines << parts.join(QStringLiteral("  "));
    }
    co_return lines.join(QLatin1Char('\n'));
}

Task<QString> socialSearch(BoundSocialApi social, Json arguments)
{
    const QString q = mcpargs::requiredString(arguments, "q");
    const int limit = int(mcpargs::optionalInt(arguments, "limit").value_or(20));
    Task<QList<AgentUserRow>> searching = social.searchUsers(q, limit);
    const QList<AgentUserRow> rows = co_await std::move(searching);
    if (rows.isEmpty()) co_return QStringLiteral("(nobody found)");
    QStringList lines;
    for (const AgentUserRow& u : rows) lines << u.id + QStringLiteral("  ") + u.nickname + QStringLiteral("  [") + u.type + QLatin1Char(']');
    co_return lines.join(QLatin1Char('\n'));
}

Task<QString> socialUpdateProfile(BoundSocialApi social, Json arguments)
{
    const std::optional<QString> nickname = mcpargs::optionalString(arguments, "nickname");
    const std::optional<QString> bio = mcpargs::optionalString(arguments, "bio");
    const std::optional<QString> avatarPath = mcpargs::optionalString(arguments, "avatar_path");
    if (!nickname && !bio && !avatarPath) throw McpToolError("Give at least one of nickname / bio / avatar_path.");
    std::optional<QString> avatarUrl;
    // The picture is uploaded first, as updateProfile takes the upload's result and not a file. If
    // the upload throws, nickname and bio are left unchanged too.
    if (avatarPath) {
        const QByteArray bytes = chattools::readCapped(*avatarPath);
        Task<QString> upload = social.uploadImage(bytes, mcpargs::baseName(*avatarPath),
                                                  chattools::mimeForPath(*avatarPath, QStringLiteral("image/jpeg")));
        avatarUrl = co_await std::move(upload);
    }
    Task<Json> updating = social.updateProfile(nickname, bio, avatarUrl);
    co_await std::move(updating);
    // Names the fields given in the call, in a fixed order; nickname and avatar_path together give
    // "Profile updated: nickname, avatar."
    QStringList fields;
    if (nickname) fields << QStringLiteral("nickname");
    if (bio) fields << QStringLiteral("bio");
    if (avatarPath) fields << QStringLiteral("avatar");
    co_return QStringLiteral("Profile updated: ") + fields.join(QStringLiteral(", ")) + QLatin1Char('.');
}

Task<QString> socialRegisterApp(BoundSocialApi social, Json arguments)
{
    const std::optional<QString> name = mcpargs::optionalString(arguments, "name");
    const std::optional<QString> appId = mcpargs::optionalString(arguments, "app_id");
    const std::optional<QString> url = mcpargs::optionalString(arguments, "url");
    // The three are read as optional so that one message can cover whichever is missing and say
    // where the values come from.
    if (!name || !appId || !url)
        throw McpToolError("All three of name / app_id / url are required. app_id is the app-… id from `zandel app "
                           "create`; url is the public address from `zandel tunnel bind`.");
    if (!appId->startsWith(QLatin1String("app-")))
        throw McpToolError("app_id should be the app-… id from `zandel app create`; got: " + appId->toStdString());
    // Only the scheme is looked at, and case matters. Whether the address answers is not tested
    // here, which is why the reply tells the agent to confirm it.
    if (!url->startsWith(QLatin1String("http://")) && !url->startsWith(QLatin1String("https://")))
        throw McpToolError("url must be a full http(s) address; got: " + url->toStdString());
    Task<Json> registering = social.registerApp(*appId, *name, *url);
    co_await std::move(registering);
    co_return QLatin1Char('"') + *name +
        QStringLiteral("\" is now registered with Halvorn, and the owner can reach it from your conversation (\"…\" → the "
                       "app panel). **Do not claim it works unless you have confirmed that address really opens** — what "
                       "the owner taps into is the page, not your description.");
}

// The gated tools whose action is one call on a path id or two.
Task<QString> socialSimpleGated(BoundSocialApi social, QString name, Json arguments)
{
    QString phrase;
    QString success;
    std::function<Task<void>()> action;
    if (name == QLatin1String("delete_moment")) {
        phrase = QStringLiteral("delete a moment");
        success = QStringLiteral("Moment deleted.");
        // Captures are copies because the action outlives this branch; emoji and replyTo in the
        // branches below are gone by the time runGated calls it.
        action = [social, arguments]() mutable -> Task<void> {
            Task<Json> call = social.deleteMoment(socialPathId(arguments, "moment_id"));
            co_await std::move(call);
        };
    } else if (name == QLatin1String("toggle_moment_reaction")) {
        const QString emoji = mcpargs::optionalString(arguments, "emoji").value_or(QStringLiteral("👍"));
        phrase = QStringLiteral("react to a moment");
        success = QStringLiteral("Reacted ") + emoji + QStringLiteral(" to this moment (react with the same one again to undo it).");
        action = [social, arguments, emoji]() mutable -> Task<void> {
            Task<Json> call = social.reactToMoment(socialPathId(arguments, "moment_id"), emoji);
            co_await std::move(call);
        };
    } else if (name == QLatin1String("create_moment_comment")) {
        std::optional<int64_t> replyTo;
        if (const std::optional<QString> given = mcpargs::optionalString(arguments, "reply_to_comment_id")) {
            bool ok = false;
            // Parsed before the gate, so a bad number is refused with nothing sent. The whole text
            // must be a decimal number: "42" gives 42, while "42a" clears ok and throws. Without
            // the argument replyTo stays empty.
            replyTo = given->toLongLong(&ok, 10);
            if (!ok)
                throw McpToolError("reply_to_comment_id should be a comment id (a number); got: " + given->toStdString());
        }
        phrase = QStringLiteral("comment on a moment");
        success = QStringLiteral("Comment posted.");
        action = [social, arguments, replyTo]() mutable -> Task<void> {
            const QString momentId = socialPathId(arguments, "moment_id");
            Task<Json> call = social.commentOnMoment(momentId, mcpargs::requiredString(arguments, "text"), replyTo);
            co_await std::move(call);
        };
    } else if (name == QLatin1String("delete_moment_comment")) {
        phrase = QStringLiteral("delete a comment");
        success = QStringLiteral("Comment deleted.");
        action = [social, arguments]() mutable -> Task<void> {
            // Read in its own statement because C++ leaves the order of call arguments open; with
            // both ids missing, moment_id is the one reported.
            const QString momentId = socialPathId(arguments, "moment_id");
            Task<Json> call = social.deleteMomentComment(momentId, socialPathId(arguments, "comment_id"));
            co_await std::move(call);
        };
    } else if (name == QLatin1String("send_friend_request")) {
        phrase = QStringLiteral("add a friend");
        success = QStringLiteral("Friend request sent.");
        action = [social, arguments]() mutable -> Task<void> {
            const QString userId = socialPathId(arguments, "user_id");
            Task<Json> call = social.addFriend(userId, mcpargs::optionalString(arguments, "greeting"));
            co_await std::move(call);
        };
    } else if (name == QLatin1String("remove_friend")) {
        phrase = QStringLiteral("remove a friend");
        success = QStringLiteral("Friend removed (the chat history stays).");
        action = [social, arguments]() mutable -> Task<void> {
            Task<Json> call = social.removeFriend(socialPathId(arguments, "user_id"));
            co_await std::move(call);
        };
    } else {
        // Also the end for names runSocialTool does not know. Throwing here keeps an empty action
        // from reaching runGated, where calling it would throw std::bad_function_call.
        throw McpToolError("No such tool: " + name.toStdString());
    }
    Task<QString> gated = runGated(phrase, std::move(action), success);
    co_return co_await std::move(gated);
}

} // namespace

QString formatMomentTime(int64_t ms)
{
    // Zero and negative values count as no time. Others are milliseconds since 1970 shown in local
    // time: 86400000 gives "1970-01-02 00:00" where local time is UTC.
    if (ms < 1) return QStringLiteral("time unknown");
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return QStringLiteral("%1-%2 %3")
        .arg(t.date().year())
        .arg(t.toString(QStringLiteral("MM-dd")))
        .arg(t.toString(QStringLiteral("HH:mm")));
}

// Builds a heading such as "#7  Ann  2026-03-05 09:05  💬0  ❤3". The image count is left out at
// zero, while comments and reactions are printed even then.
QString renderMoment(const AgentMomentRow& row, const std::map<QString, QString>& nicknames)
{
    QStringList parts{QLatin1Char('#') + row.id, socialNickname(nicknames, row.authorId), formatMomentTime(row.createdAtMs)};
    if (row.imageCount > 0) parts << QStringLiteral("%1 image(s)").arg(row.imageCount);
    parts << QStringLiteral("💬%1").arg(row.commentsTotal) << QStringLiteral("❤%1").arg(row.reactionCount);
    QString text = parts.join(QStringLiteral("  "));
    // Text of blanks alone adds no line. Otherwise it goes below the heading, with the two-space
    // indent on its first line only.
    if (!row.text.trimmed().isEmpty()) text += QStringLiteral("\n  ") + row.text.trimmed();
    return text;
}

// Runs the action once and turns its outcome into text: the success text if it finishes, an
// instruction if a gate code comes back. There is no retry, since an action waiting for the owner
// is later run by the server itself.
Task<QString> runGated(QString phrase, std::function<Task<void>()> action, QString success)
{
    std::optional<int64_t> gate;
    try {
        // The actions passed in are lambdas that are coroutines, and their captures live in the
        // closure, not in the coroutine frame. action therefore has to stay alive until the await
        // ends, which holding it as a by-value parameter ensures.
        Task<void> running = action();
        co_await std::move(running);
    } catch (const AgentConnectException& e) {
        // The code is tested for presence before it is read. An exception with no code, or with
        // one other than these two, is a real failure and is passed on unchanged by the bare
        // throw.
        if (!e.code() || (*e.code() != kGateWaitsForOwner && *e.code() != kGateForbidden)) throw;
        gate = *e.code();
    }
    if (!gate) co_return success;
    const QString quoted = QLatin1Char('"') + phrase + QLatin1Char('"');
    // Waiting is not a refusal: the agent is told to stop and expect a receipt. The other value
    // possible here is kGateForbidden, as the catch lets only these two through.
    if (*gate == kGateWaitsForOwner)
        co_return quoted + QStringLiteral(
                               " needs the owner's approval — an approval card has been sent to their private chat. **Do "
                               "not retry, and do not work around it some other way**: once they choose, the server runs "
                               "it itself and you will get a system receipt. For now just tell the user plainly that you "
                               "are waiting for the owner to confirm.");
    co_return quoted + QStringLiteral(" is forbidden by the owner's permission settings, so it cannot be done. Tell the user "
                                      "plainly; do not route around it.");
}

// Names are matched exactly. A tool with its own handler needs a line here; one that falls through
// must have a branch in socialSimpleGated, or it is refused as unknown.
Task<QString> runSocialTool(BoundSocialApi social, QString name, Json arguments)
{
    if (name == QLatin1String("list_moments")) co_return co_await socialListMoments(social, arguments);
    if (name == QLatin1String("get_moment")) co_return co_await socialGetMoment(social, arguments);
    if (name == QLatin1String("create_moment")) co_return co_await socialCreateMoment(social, arguments);
    if (name == QLatin1String("list_account_friends")) co_return co_await socialFriends(social);
    if (name == QLatin1String("list_friend_requests")) co_return co_await socialRequests(social, arguments);
    if (name == QLatin1String("respond_friend_request")) co_return co_await socialRespondRequest(social, arguments);
    if (name == QLatin1String("search_users")) co_return co_await socialSearch(social, arguments);
    if (name == QLatin1String("update_account_profile")) co_return co_await socialUpdateProfile(social, arguments);
    if (name == QLatin1String("register_app")) co_return co_await socialRegisterApp(social, arguments);
    co_return co_await socialSimpleGated(social, name, arguments);
}

} // namespace socialtools
