/*
 * Works out which console site a run talks to and lets only pages on that site's domain read the
 * session token. agentConsoleSiteProvider supplies the site: its origin starts the page address,
 * and its domain is what the host test compares against. That test exists twice, in
 * consoleHostGetsToken and inside the generated script, so a change to one has to be made in the
 * other. The token is obtained separately by freshConsoleAccessToken and written into the script
 * as a literal.
 */
#include "app/features/chat/logic/conversation_tools/agent_console_access.h"

#include "app/core/network/api_client.h"
#include "app/core/network/env.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/features/chat/logic/room/chat_room_location.h"
#include "platform/log/logger.h"

#include <nlohmann/json.hpp>

#include <QUrl>

namespace {
constexpr Logger kConsoleAccessLog{"chat.console_access"};

// A JSON dump adds the quotes and escapes the content, so a"b becomes "a\"b" and can stand in the
// script as a string literal.
QString consoleJsonString(const QString& text)
{
    return QString::fromStdString(nlohmann::json(text.toStdString()).dump());
}
} // namespace

AgentConsoleSite agentConsoleSiteFromEnvironment()
{
    AgentConsoleSite site;
    const QString origin = qEnvironmentVariable("HALVORN_CONSOLE_ORIGIN");
#ifdef HALVORN_WEB_ORIGIN
    const QString fallback = QStringLiteral(HALVORN_WEB_ORIGIN);
#else
    const QString fallback = QStringLiteral("https://halvorn.example");
#endif
    // An origin that is not accepted becomes empty, and buildOstmereAgentUrl then returns an empty
    // address. The trailing slash goes because the path appended there starts with one.
    site.origin = Env::acceptedOrigin(Env::stripTrailingSlash(origin.isEmpty() ? fallback : origin)).value_or(QString());
    site.domain = qEnvironmentVariable("HALVORN_CONSOLE_DOMAIN");
    if (site.domain.isEmpty()) site.domain = QUrl(site.origin).host();
    site.domain = site.domain.toLower();
    return site;
}

const Provider<AgentConsoleSite> agentConsoleSiteProvider{"agentConsoleSite", [](Ref&) { return agentConsoleSiteFromEnvironment(); }};

QString buildOstmereAgentUrl(const AgentConsoleSite& site, const QString& consoleAgentId)
{
    if (site.origin.isEmpty() || consoleAgentId.isEmpty()) return {};
    return site.origin + QStringLiteral("/ostmere/agents/") + encodeUriComponent(consoleAgentId);
}

QString buildAuthBridgeScript(const QString& domain, const QString& accessToken)
{
    // Both values go through one arg call, so a "%2" inside the first is not replaced again. The
    // script keeps the token it was built with; a later refresh needs a new script. An existing
    // window.halvorn object keeps its other members.
    return QStringLiteral(
               "(function () {\n"
               "  var domain = %1;\n"
               "  var host = String(window.location.hostname || '').toLowerCase();\n"
               "  if (!domain || !(host === domain || (host.length > domain.length && "
               "host.slice(-(domain.length + 1)) === '.' + domain))) return;\n"
               "  var token = %2;\n"
               "  var bridge = window.halvorn;\n"
               "  if (typeof bridge !== 'object' || bridge === null) { bridge = {}; window.halvorn = bridge; }\n"
               "  var read = function () { return token; };\n"
               "  bridge.get_auth = read;\n"
               "  bridge.getAuth = read;\n"
               "})();\n")
        .arg(consoleJsonString(domain.toLower()), consoleJsonString(accessToken));
}

bool consoleHostGetsToken(const QString& host, const QString& domain)
{
    const QString h = host.toLower();
    const QString d = domain.toLower();
    // Without this, an empty host would equal an empty domain.
    if (d.isEmpty()) return false;
    // The dot keeps the match on label borders: a.halvorn.example passes for halvorn.example,
    // myhalvorn.example does not.
    return h == d || (h.size() > d.size() && h.endsWith(QLatin1Char('.') + d));
}

Task<std::optional<QString>> freshConsoleAccessToken(ProviderContainer& scope)
{
    try {
        if (std::shared_ptr<ApiClient> api = scope.read(apiClientProvider)) {
            auto refresh = api->ensureValidAccessToken();
            co_await std::move(refresh);
        }
    } catch (const std::exception& e) {
        // A failed refresh is only logged; the stored token is still read and may be an old one.
        kConsoleAccessLog.w("the session token could not be refreshed", e);
    }
    std::optional<QString> token;
    try {
        if (std::shared_ptr<SecureStore> store = scope.read(secureStoreProvider)) {
            auto read = store->read(QString::fromLatin1(auth_keys::accessToken));
            token = co_await std::move(read);
        }
    } catch (const std::exception& e) {
        kConsoleAccessLog.w("the session token could not be read", e);
    }
    if (token && token->isEmpty()) token.reset();
    co_return token;
}
