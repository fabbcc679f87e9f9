/*
 * Decides which page a location leads to. The top-level redirect sorts locations by sign-in state,
 * and the conversation route has a second redirect that turns a link into a pane selection when
 * the window is wide. chatRoomLocation writes the same query keys that chatRouteValues reads back,
 * so a key has to be changed in both. The route builder touches session, window and selection only
 * through the callbacks in its inputs.
 */
#include "app/core/router/app_routes.h"

#include <QUrl>

const StateProvider<std::optional<ChatSelection>> selectedChatProvider{"selectedChat", std::nullopt};

const QList<QString>& primaryTabPaths()
{
    static const QList<QString> paths{app_paths::chat, app_paths::contacts, app_paths::moments, app_paths::settings};
    return paths;
}

// A result of none means the location stands. Signed out, "/contacts" leads to "/welcome" while
// "/auth/phone" stays; signed in, "/auth/phone" leads to "/chat". Both targets yield none when
// checked again with the same flag, so the redirect cannot loop.
std::optional<QString> authRedirect(const RouteState& state, bool signedIn)
{
    const QString& path = state.path;
    // Left alone in both states, so leaving the splash page is up to other code.
    if (path == app_paths::splash) return std::nullopt;
    const bool signInPage = path == app_paths::welcome || path.startsWith(QStringLiteral("/auth/"));
    if (!signedIn) return signInPage ? std::nullopt : std::optional<QString>(app_paths::welcome);
    return signInPage ? std::optional<QString>(app_paths::chat) : std::nullopt;
}

ChatSelection chatRouteValues(const RouteState& state, const QString& defaultName)
{
    ChatSelection values;
    values.sessionId = state.param(QStringLiteral("sessionId"));
    values.name = state.queryValue(QStringLiteral("name")).value_or(defaultName);
    // Only the exact text "true" sets the flag; an absent key, "1" or "TRUE" gives false.
    values.isAgent = state.queryValue(QStringLiteral("agent")) == QStringLiteral("true");
    values.isGroup = state.queryValue(QStringLiteral("group")) == QStringLiteral("true");
    values.peerId = state.queryValue(QStringLiteral("peerId"));
    values.draft = state.queryValue(QStringLiteral("draft"));
    values.messageId = state.queryValue(QStringLiteral("msg"));
    return values;
}

std::vector<RouteDef> buildDesktopRoutes(const AppRouteInputs& in)
{
    std::vector<RouteDef> shellChildren;
    for (const QString& path : {app_paths::chat, app_paths::contacts, app_paths::moments, app_paths::settings,
                                app_paths::downloads, app_paths::zandel, app_paths::localAgents, app_paths::agents,
                                app_paths::agentsCreate})
        shellChildren.push_back(RouteDef::page(path));

    // Captures the inputs by value because the route table outlives the caller's struct.
    auto wideChat = [in](const RouteState& state) -> std::optional<QString> {
        const double width = in.windowWidth ? in.windowWidth() : 0;
        // At 719 the conversation keeps its own full page; at 720 it goes on to become a
        // selection.
        if (width < kWideLayoutMinWidth) return std::nullopt;
        // The selection is stored before "/chat" is returned, so the values carried by the link
        // are already in place when that page is shown. For "/chat/c1?name=Ann" that is session
        // "c1" with the name "Ann".
        if (in.select) in.select(chatRouteValues(state, in.defaultChatName ? in.defaultChatName() : QString()));
        return app_paths::chat;
    };

    std::vector<RouteDef> routes;
    routes.push_back(RouteDef::page(app_paths::root).withRedirect([](const RouteState&) { return app_paths::chat; }));
    routes.push_back(RouteDef::page(app_paths::splash));
    routes.push_back(RouteDef::page(app_paths::welcome));
    routes.push_back(RouteDef::page(app_paths::authPhone));
    routes.push_back(RouteDef::page(app_paths::authEmail));
    routes.push_back(RouteDef::page(app_paths::authVerify));
    routes.push_back(RouteDef::shell(app_paths::mainShell, std::move(shellChildren)));
    routes.push_back(RouteDef::page(app_paths::chatRoom).withRedirect(wideChat));
    routes.push_back(RouteDef::page(app_paths::syncHistory));
    routes.push_back(RouteDef::page(app_paths::agentManage));
    return routes;
}

QString encodeUriComponent(const QString& value)
{
    // Qt already leaves letters, digits and "-._~" as they are; the list adds the other marks that
    // encodeURIComponent keeps. "a b&c" becomes "a%20b%26c", so a value cannot end its own query
    // item. The output is plain ASCII, which makes the Latin-1 conversion lossless.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("!~*'()")));
}

QString chatRoomLocation(const QString& conversationId, bool isAgent, bool isGroup, const QString& displayName,
                         const QString& peerId, const QString& messageId, const QString& draft)
{
    // These three keys are written even when the name is empty or the flags are false. Id "c1",
    // name "Ann B", a group, with message "m1" gives
    // "/chat/c1?name=Ann%20B&agent=false&group=true&msg=m1".
    QString query = QStringLiteral("name=") + encodeUriComponent(displayName) + QStringLiteral("&agent=") +
                    (isAgent ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral("&group=") +
                    (isGroup ? QStringLiteral("true") : QStringLiteral("false"));
    if (!peerId.isEmpty()) query += QStringLiteral("&peerId=") + encodeUriComponent(peerId);
    if (!messageId.isEmpty()) query += QStringLiteral("&msg=") + encodeUriComponent(messageId);
    if (!draft.isEmpty()) query += QStringLiteral("&draft=") + encodeUriComponent(draft);
    return QStringLiteral("/chat/") + conversationId + QLatin1Char('?') + query;
}

QString chatRoomLocation(const ChatSelection& s)
{
    // An absent value and an empty one both become an empty string here, and the other overload
    // then leaves the key out.
    return chatRoomLocation(s.sessionId, s.isAgent, s.isGroup, s.name, s.peerId.value_or(QString()),
                            s.messageId.value_or(QString()), s.draft.value_or(QString()));
}
