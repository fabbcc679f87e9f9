/*
 * Formats a byte count by repeated division by 1024, so 1536 gives "1.5 KB".
 */
#include "app/features/settings_pages/logic/storage_size_text.h"

#include <array>

QString storageSizeText(int64_t bytes)
{
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" B");
    static constexpr std::array<const char*, 4> kUnits{"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    size_t unit = 0;
    // The unit stops at TB, so 2048 TB stays "2048 TB".
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', value < 100 ? 1 : 0) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}
