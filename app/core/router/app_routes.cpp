#include "app/core/router/app_routes.h"

#include <QUrl>

const StateProvider<std::optional<ChatSelection>> selectedChatProvider{"selectedChat", std::nullopt};

const QList<QString>& primaryTabPaths()
{
    static const QList<QString> paths{app_paths::chat, app_paths::contacts, app_paths::moments, app_paths::settings};
    return paths;
}

std::optional<QString> authRedirect(const RouteState& state, bool signedIn)
{
    const QString& path = state.path;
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
                                app_paths::downloads, app_paths::zandel, app_paths::localAgents})
        shellChildren.push_back(RouteDef::page(path));
    shellChildren.push_back(RouteDef::page(app_paths::agents));
    shellChildren.push_back(RouteDef::page(app_paths::agentsCreate));

    auto wideChat = [in](const RouteState& state) -> std::optional<QString> {
        const double width = in.windowWidth ? in.windowWidth() : 0;
        if (width < kWideLayoutMinWidth) return std::nullopt;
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
    return routes;
}

QString chatRouteLocation(const ChatSelection& s)
{
    auto enc = [](const QString& v) { return QString::fromLatin1(QUrl::toPercentEncoding(v)); };
    QString out = QStringLiteral("/chat/") + enc(s.sessionId) + QStringLiteral("?name=") + enc(s.name) +
                  QStringLiteral("&agent=") + (s.isAgent ? QStringLiteral("true") : QStringLiteral("false")) +
                  QStringLiteral("&group=") + (s.isGroup ? QStringLiteral("true") : QStringLiteral("false"));
    if (s.peerId && !s.peerId->isEmpty()) out += QStringLiteral("&peerId=") + enc(*s.peerId);
    if (s.draft && !s.draft->isEmpty()) out += QStringLiteral("&draft=") + enc(*s.draft);
    if (s.messageId && !s.messageId->isEmpty()) out += QStringLiteral("&msg=") + enc(*s.messageId);
    return out;
}
