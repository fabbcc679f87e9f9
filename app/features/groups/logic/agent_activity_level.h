#pragma once
// The activity levels of an agent in a group: replying only when mentioned, or batching the
// group's messages for a delay. The slider's stops follow the delay in force, so a custom
// delay is listed while it applies.
//
//   QList<AgentActivityStop> stops = agentActivityStops(settings.batchDelaySeconds);
//   int at = agentActivityIndex(settings.replyMode, settings.batchDelaySeconds);

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct AgentActivityStop {
    QString replyMode;                          // "mention" or "all"
    std::optional<int64_t> batchDelaySeconds;   // none for the mention stop

    static AgentActivityStop mention() { return {QStringLiteral("mention"), std::nullopt}; }
    static AgentActivityStop all(int64_t delay) { return {QStringLiteral("all"), delay}; }
    bool isCustom() const;
    QString toString() const;
    bool operator==(const AgentActivityStop&) const = default;
};

enum class AgentActivityUnit { realtime, seconds, minutes, hours };

inline const QList<int64_t> kAgentActivityBaseDelays{60, 5, 1};
inline constexpr int kAgentActivityCustomMin = 1;
inline constexpr int kAgentActivityCustomMax = 3600;

QList<AgentActivityStop> agentActivityStops(int64_t currentDelaySeconds);
int agentActivityIndex(const QString& replyMode, int64_t batchDelaySeconds);
AgentActivityStop agentActivityStopAt(const QList<AgentActivityStop>& stops, int index);
// The stop an agent's settings are at: the mention stop, or "all" with the delay.
AgentActivityStop agentCurrentStop(const QString& replyMode, int64_t batchDelaySeconds);
AgentActivityUnit agentActivityUnitOf(const AgentActivityStop& stop);
// "@ only", "Real-time", "5s", "2m", "1h".
QString agentActivityStopLabel(const AgentActivityStop& stop);
// A custom delay typed by the user: a whole number within 1..3600, else none.
std::optional<int> parseCustomActivityDelay(const QString& text);
