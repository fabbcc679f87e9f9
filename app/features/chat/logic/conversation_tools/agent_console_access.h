#pragma once
// What an agent's console page needs: its address on the console site, the site's domain (both
// settings of the run), the script that hands the session token only to pages of that domain,
// and the fresh token itself, read from the secure store.
//
//   QString url = buildOstmereAgentUrl(site, consoleId);
//   QString script = buildAuthBridgeScript(site.domain, token);

#include "platform/async/task.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QString>

#include <optional>

struct AgentConsoleSite {
    // scheme://host[:port] of the console pages.
    QString origin;
    // The pages whose host is this domain or one of its subdomains get the token.
    QString domain;
    bool operator==(const AgentConsoleSite&) const = default;
};
// HALVORN_CONSOLE_ORIGIN and HALVORN_CONSOLE_DOMAIN, else https:// + the build's web host and
// that host; plain http only on loopback hosts.
AgentConsoleSite agentConsoleSiteFromEnvironment();
extern const Provider<AgentConsoleSite> agentConsoleSiteProvider;

// origin + "/ostmere/agents/" + the id; the id is percent-encoded, so it stays one path segment.
QString buildOstmereAgentUrl(const AgentConsoleSite& site, const QString& consoleAgentId);
// A self-contained script: on a page whose host is the domain or ends with "." + domain it
// sets halvorn.get_auth and halvorn.getAuth to return the token; elsewhere it does nothing.
QString buildAuthBridgeScript(const QString& domain, const QString& accessToken);
// The same host test in C++: exact domain or a subdomain of it.
bool consoleHostGetsToken(const QString& host, const QString& domain);

// ensureValidAccessToken, then the secure store's session token; none when missing or empty.
Task<std::optional<QString>> freshConsoleAccessToken(ProviderContainer& scope);
