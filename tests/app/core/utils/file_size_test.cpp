#include "app/core/utils/file_size.h"

#include "tests/app/core/utils/qt_print_fixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST(FormatFileSize, UnitsAndRounding)
{
    const std::vector<std::pair<int64_t, QString>> cases{
        {-5, ""},
        {0, ""},
        {1, "1 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1310720, "1.3 MB"},          // 1.25 MB: a tie rounds up
        {1048575, "1024.0 KB"},       // rounding never moves to the next unit
        {1048576, "1.0 MB"},
        {int64_t(1) << 30, "1.0 GB"},
        {int64_t(1) << 40, "1024.0 GB"}, // GB is the largest unit
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(formatFileSize(bytes), expected) << bytes;
}
