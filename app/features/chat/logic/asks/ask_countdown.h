#pragma once
// The countdown of an agent's question: the unit and number to show for the time left, the
// widest number a lifetime can show in a unit (to reserve the label's width), the progress
// fraction of the pie and the label of an outcome.
//
//   auto [unit, n] = askCountdownReading(remaining);

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <utility>

enum class AskCountdownUnit { seconds, minutes, hours };

std::pair<AskCountdownUnit, int64_t> askCountdownReading(std::chrono::milliseconds remaining);
int64_t askCountdownWidestValue(std::chrono::milliseconds ttl, AskCountdownUnit unit);
// The ticker's period for a unit: 1 s for seconds, else 20 s.
int64_t askCountdownTickMs(AskCountdownUnit unit);
// remaining / ttl within 0..1; 0 for a lifetime under a millisecond.
double askCountdownFraction(std::chrono::milliseconds remaining, std::chrono::milliseconds ttl);
// The whole seconds shown: remaining truncated, within 0..ttl.
int64_t askCountdownShownSeconds(std::chrono::milliseconds remaining, std::chrono::milliseconds ttl);

struct AskOutcomeLabels {
    QString allow;
    QString allowAlways;
    QString deny;
};
// "allow", "allow_always", "deny", "choice:<n>" for a valid 1-based option, else the outcome.
QString askOutcomeLabel(const QString& outcome, const QStringList& options, const AskOutcomeLabels& labels);
