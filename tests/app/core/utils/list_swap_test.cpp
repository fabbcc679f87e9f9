/*
 * Checks that a swap gives a new list and leaves its input alone, and that a swap with nothing to
 * do returns the input's own shared data.
 */
#include "app/core/utils/list_swap.h"

#include <QList>
#include <QString>

#include "tests/app/core/utils/qt_print_fixture.h"

#include <gtest/gtest.h>

#include <vector>

TEST(SwappedInList, ExchangesIntoANewList)
{
    const QList<QString> board{"a", "b", "c"};
    const QList<QString> swapped = swappedInList(board, 0, 2);
    EXPECT_EQ(swapped, (QList<QString>{"c", "b", "a"}));
    EXPECT_EQ(board, (QList<QString>{"a", "b", "c"}));
    EXPECT_FALSE(swapped.isSharedWith(board));

    EXPECT_EQ(swappedInList(std::vector<int>{1, 2, 3}, 2, 1), (std::vector<int>{1, 3, 2}));
}

TEST(SwappedInList, InvalidOrEqualIndexesGiveTheVeryListGiven)
{
    const QList<QString> board{"a", "b", "c"};
    // Valid indexes run from 0 to 2, so 3 is the first past the end; 1 << 40 does not even fit in
    // 32 bits.
    const std::pair<int64_t, int64_t> cases[]{{1, 1}, {-1, 0}, {0, -1}, {3, 0}, {0, 3}, {0, int64_t(1) << 40}};
    for (const auto& [first, second] : cases) {
        const QList<QString> result = swappedInList(board, first, second);
        EXPECT_TRUE(result.isSharedWith(board)) << first << "," << second;
    }
    EXPECT_TRUE(swappedInList(QList<int>{}, 0, 0).isEmpty());
}
