/*
 * Turns times in milliseconds into what a question card shows: a number with its unit, a pie
 * fraction, a tick period and an outcome label. The functions keep no state, and out-of-range
 * times are clamped.
 */
#include "app/features/chat/logic/asks/ask_countdown.h"

#include <algorithm>

using std::chrono::milliseconds;

// Seconds round down, minutes and hours round up. 119,999 ms reads 119 seconds and 120,000 ms
// reads 2 minutes; 3,599,999 ms would round up to 60 minutes but is held at 59, and 3,600,001 ms
// reads 2 hours.
std::pair<AskCountdownUnit, int64_t> askCountdownReading(milliseconds remaining)
{
    const int64_t ms = remaining.count();
    if (ms <= 0) return {AskCountdownUnit::seconds, 0};
    if (ms < 120'000) return {AskCountdownUnit::seconds, ms / 1000};
    if (ms >= 3'600'000) return {AskCountdownUnit::hours, (ms + 3'599'999) / 3'600'000};
    return {AskCountdownUnit::minutes, std::clamp<int64_t>((ms + 59'999) / 60'000, 1, 59)};
}

// The caps follow the unit switches in askCountdownReading: seconds stop at 119 and minutes at 59.
// A negative lifetime counts as zero.
int64_t askCountdownWidestValue(milliseconds ttl, AskCountdownUnit unit)
{
    const int64_t ms = std::max<int64_t>(ttl.count(), 0);
    switch (unit) {
    case AskCountdownUnit::hours: return ms / 3'600'000;
    case AskCountdownUnit::minutes: return std::min<int64_t>(ms / 60'000, 59);
    case AskCountdownUnit::seconds: break;
    }
    return std::min<int64_t>(ms / 1000, 119);
}

int64_t askCountdownTickMs(AskCountdownUnit unit)
{
    return unit == AskCountdownUnit::seconds ? 1000 : 20'000;
}

double askCountdownFraction(milliseconds remaining, milliseconds ttl)
{
    if (ttl.count() < 1) return 0;
    return std::clamp(static_cast<double>(remaining.count()) / static_cast<double>(ttl.count()), 0.0, 1.0);
}

int64_t askCountdownShownSeconds(milliseconds remaining, milliseconds ttl)
{
    // With 61,500 ms left of a 60,000 ms lifetime this gives 60, not 61. The inner max keeps the
    // upper bound from falling below 0, which std::clamp does not allow.
    return std::clamp<int64_t>(remaining.count() / 1000, 0, std::max<int64_t>(ttl.count() / 1000, 0));
}

QString askOutcomeLabel(const QString& outcome, const QStringList& options, const AskOutcomeLabels& labels)
{
    if (outcome == u"allow") return labels.allow;
    if (outcome == u"allow_always") return labels.allowAlways;
    if (outcome == u"deny") return labels.deny;
    QString rest = outcome;
    const qsizetype at = rest.indexOf(QLatin1String("choice:"));
    // Strips the seven characters of "choice:", so "choice:2" becomes "2" and picks options[1].
    // With three options, "choice:9" is out of range and comes back unchanged.
    if (at >= 0) rest.remove(at, 7);
    bool ok = false;
    const int n = rest.toInt(&ok);
    if (ok && n >= 1 && n <= options.size()) return options[n - 1];
    return outcome;
}
