/*
 * Stateless rules behind the tab: tile layout, board keys, which identities and services are
 * offered, and how a deletion error is read. They work on the lists they are given, so a caller
 * has to pass current ones.
 */
#include "app/features/local_agents/presentation/local_agents_tab_rules.h"

#include "app/core/network/api_exception.h"
#include "app/l10n/app_localizations.h"
#include "platform/http/http_types.h"
#include "platform/json/json.h"

#include <QSet>

#include <algorithm>
#include <cmath>

LocalAgentsTileFit localAgentsTileFit(double width, double minTile)
{
    const double gap = LocalAgentsTab::kGap;
    // n tiles need n * minTile + (n - 1) * gap, so adding one gap to the width makes the division
    // exact. With a gap of 12 and a minimum of 200, a width of 624 gives 636 / 212 = 3 columns of
    // 200, while 620 gives 2 columns of 304. Below the minimum there is still one column, as wide
    // as the space.
    const int columns = std::max(1, static_cast<int>(std::floor((width + gap) / (minTile + gap))));
    return {columns, (width - (columns - 1) * gap) / columns};
}

QList<QString> localAgentsPresentBoardKeys(const QList<LocalAgentsChannelAgent>& identities,
                                           const QList<LocalAgentBinding>& bindings,
                                           const QList<LocalAgentsChannelPipe>& pipes)
{
    // The prefix keeps the kinds apart, so a binding and a pipe with the same agent id still get
    // different keys.
    QList<QString> keys;
    for (const LocalAgentsChannelAgent& a : identities) keys.append(QStringLiteral("m:") + a.scope);
    for (const LocalAgentBinding& b : bindings) keys.append(QStringLiteral("a:") + b.agentId);
    for (const LocalAgentsChannelPipe& p : pipes) keys.append(QStringLiteral("p:") + p.creds.agentId);
    return keys;
}

QList<LocalAgentsChannelAgent> localAgentsVisibleIdentities(const QList<LocalAgentsChannelAgent>& identities,
                                                            const QList<LocalAgentBinding>& bindings)
{
    QSet<QString> bound;
    // Empty conversation ids are left out; otherwise one binding without a conversation would hide
    // every identity that has none either.
    for (const LocalAgentBinding& b : bindings)
        if (!b.conversationId.isEmpty()) bound.insert(b.conversationId);
    QList<LocalAgentsChannelAgent> out;
    for (const LocalAgentsChannelAgent& a : identities)
        if (!bound.contains(a.creds.conversationId)) out.append(a);
    return out;
}

QList<LocalAgentsHostPtr> localAgentsOfferedForNewAgent(const QList<LocalAgentsHostPtr>& ready,
                                                        const QList<QString>& declaredIds,
                                                        const QList<LocalAgentBinding>& bindings)
{
    const QString channel = QStringLiteral("machine-channel");
    QSet<QString> boundChannelIds;
    for (const LocalAgentBinding& b : bindings)
        if (adapterIdOf(b.hostId) == channel) boundChannelIds.insert(b.hostId);
    QList<LocalAgentsHostPtr> out;
    for (const LocalAgentsHostPtr& host : ready) {
        if (!host) continue;
        const QString id = host->id();
        // A host is dropped only if it is a channel host, is already bound and is not among the
        // declared ids. Other services stay on offer however many agents use them.
        if (adapterIdOf(id) != channel || declaredIds.contains(id) || !boundChannelIds.contains(id)) out.append(host);
    }
    return out;
}

std::pair<QList<LocalAgentsHostPtr>, int> localAgentsOfferedWithAdded(QList<LocalAgentsHostPtr> offered,
                                                                      const LocalAgentsHostPtr& added)
{
    for (int i = 0; i < offered.size(); ++i)
        if (offered[i] && added && offered[i]->id() == added->id()) return {std::move(offered), i};
    // Not among the offered: it goes last, and its index is the new size minus one, so 2 services
    // become 3 with index 2.
    offered.append(added);
    return {std::move(offered), static_cast<int>(offered.size()) - 1};
}

bool localAgentAlreadyGone(const std::exception_ptr& error)
{
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.msg().toLower().contains(QStringLiteral("not found"));
    } catch (const HttpError& e) {
        // The service answers a missing account with an error status; its message is in the body.
        const std::optional<Json> body = e.response() ? e.response()->json() : std::nullopt;
        const std::optional<QString> msg = body && body->is_object() ? json::readOpt<QString>(*body, "msg") : std::nullopt;
        return msg && msg->toLower().contains(QStringLiteral("not found"));
    } catch (...) {
        return false;
    }
}

QString localAgentsProjectLabel(const QString& folder)
{
    // Both separators are handled and empty parts skipped, so `C:\work\app\` gives "app" and a
    // bare "/" gives an empty label.
    const QStringList parts = QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

QString localAgentsPipeBindingText(const LocalAgentsChannelPipe& pipe)
{
    const AppLocalizations& l = appL10n();
    return pipe.boundSessionId.isEmpty() ? l.machinePipeCardIdle() : l.machinePipeCardBound(localAgentsProjectLabel(pipe.affinityFolder));
}

bool localAgentsBindsProfiles(const LocalAgentHost& host)
{
    return host.id() == QStringLiteral("hermes");
}
