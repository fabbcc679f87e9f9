/*
 * Divides by 1024 until the value is below that or the unit is GB: 1536 gives "1.5 KB". Sizes
 * below 1 give an empty text.
 */
#include "app/core/utils/file_size.h"

#include <array>

QString formatFileSize(int64_t bytes)
{
    if (bytes < 1) return QString("");
    static constexpr std::array<const char*, 4> kUnits{"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0) return QString::number(bytes) + " B";
    return QString::number(value, 'f', 1) + " " + kUnits[unit];
}
