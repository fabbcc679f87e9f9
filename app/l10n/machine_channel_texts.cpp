#include "app/l10n/machine_channel_texts.h"

#include <cmath>

namespace l10n {

QString shortCountText(int64_t count)
{
    if (count <= 999)
        return QString::number(count);
    // Integer rounding, half up: the count is exact, a double quotient is not.
    if (count >= 10000)
        return QString::number((count + 500) / 1000) + u'k';
    const int64_t tenths = (count + 50) / 100;
    return QString::number(tenths / 10) + u'.' + QString::number(tenths % 10) + u'k';
}

QString tokenRateText(int64_t outputTokens, int64_t elapsedMs)
{
    if (elapsedMs < 60000)
        return QStringLiteral("—");
    const double perMinute = static_cast<double>(outputTokens) * 60000.0 / static_cast<double>(elapsedMs);
    return shortCountText(std::llround(perMinute));
}

} // namespace l10n
