/*
 * Decides whether a plug-in update is on offer, which row the agent's page shows and where the
 * hand-off leads. Version texts become lists of numbers that are compared part by part; an
 * unreadable side gives no result, which counts as no update.
 */
#include "app/features/agents_cloud/logic/plugin_version_compare.h"

#include "app/core/router/app_routes.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

#include <cstdint>
#include <vector>

namespace {

std::optional<std::vector<uint64_t>> pluginVersionParts(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[vV]?([0-9]+(?:\\.[0-9]+)*)(?:-([0-9]+))?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    QStringList texts = m.captured(1).split(u'.');
    // The build number becomes one more part at the end: "v1.2.3-4" gives 1, 2, 3, 4.
    if (m.hasCaptured(2) && !m.captured(2).isEmpty()) texts << m.captured(2);
    std::vector<uint64_t> parts;
    for (const QString& t : texts) {
        bool ok = false;
        const qulonglong v = t.toULongLong(&ok);
        if (!ok) return std::nullopt; // above 2^64 - 1
        parts.push_back(v);
    }
    return parts;
}

} // namespace

std::optional<int> comparePluginVersions(const QString& left, const QString& right)
{
    const auto a = pluginVersionParts(left);
    const auto b = pluginVersionParts(right);
    if (!a || !b) return std::nullopt;
    // The shorter list is filled up with zeros: "1.2" equals "1.2.0" and is below "1.2.1", as 0 <
    // 1 at the third part. Parts compare as numbers, so "1.10" is above "1.9".
    const std::size_t n = std::max(a->size(), b->size());
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t x = i < a->size() ? (*a)[i] : 0;
        const uint64_t y = i < b->size() ? (*b)[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool isPluginUpdateNewer(const AgentPluginUpdate& update)
{
    // An empty optional doesn't equal -1, so an unreadable version, such as an empty current one,
    // means no update.
    return update.available && !update.latestVersion.isEmpty() &&
           comparePluginVersions(update.currentVersion, update.latestVersion) == -1;
}

AgentPluginUpdateRowState agentPluginUpdateRowStateOf(const std::optional<AgentPluginUpdate>& update)
{
    if (!update) return AgentPluginUpdateRowState::hidden;
    if (isPluginUpdateNewer(*update)) return AgentPluginUpdateRowState::updateAvailable;
    // With no newer version, an empty current version leaves nothing to show.
    return update->currentVersion.isEmpty() ? AgentPluginUpdateRowState::hidden : AgentPluginUpdateRowState::upToDate;
}

QString agentPluginUpdatePromptFor(const AgentPluginUpdate& update)
{
    return update.prompt.isEmpty() ? appL10n().agentPluginUpdateDefaultPrompt() : update.prompt;
}

AgentPluginUpdateHandoffPlan planAgentPluginUpdateHandoff(const QString& openChatId, const QString& title,
                                                          const QString& peerUserId, const QString& prompt,
                                                          const QString& conversationId)
{
    // Two empty ids don't count as the same open chat. This plan doesn't carry the prompt, while
    // the route below takes it as the draft.
    if (!openChatId.isEmpty() && openChatId == conversationId) return {true, QString()};
    return {false, chatRoomLocation({.sessionId = conversationId, .name = title, .isAgent = true, .isGroup = false,
                                      .peerId = peerUserId, .draft = prompt})};
}
