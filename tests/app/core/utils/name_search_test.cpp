/*
 * Checks name search by plain substring and by pinyin, then the pinyin keys and the cache that
 * holds them. A query of letters may match the full pinyin or the initials, ignoring case and
 * spaces.
 */
#include "app/core/utils/name_search.h"

#include "tests/app/core/utils/qt_print_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SearchMatches, PlainAndPinyinMatches)
{
    struct Case {
        QString name;
        QString query;
        bool matches;
    };
    // "zhs" fails because it is in neither key of the name, "zhangsan" or "zs": full and initial
    // forms cannot be mixed within a syllable.
    const std::vector<Case> cases{
        {"张三", "zs", true},
        {"张三", "ZS", true},
        {"张三", "zhang san", true}, // spaces removed
        {"张三", "zhangsan", true},
        {"张三", "sa", true},
        {"张三", "zhs", false},
        {"张三", "张", true},
        {"张三", "zhang-san", false}, // not only letters: no pinyin step
        {"张三", "zhang3", false},    // a digit: plain substring only
        {"Room 42", "m 4", true},
        {"Room 42", "  ", true}, // spaces only match every name
        {"张三", "   ", true},
        {"Alice", "LIC", true},
        {"Alice", "bob", false},
        {"李小龙", "xl", true},
        {"李小龙", "xiaolong", true},
        {"Bob 张三", "bzs", true},
        {"Chloé", "chloe", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(searchMatches(c.name, c.query), c.matches) << c.name.toStdString() << " / " << c.query.toStdString();
}

TEST(PinyinKeys, FullFormAndInitials)
{
    const PinyinKeys keys = pinyinKeysFor("张三");
    EXPECT_EQ(keys.full, "zhangsan");
    EXPECT_EQ(keys.initials, "zs");

    // A Latin word acts as one syllable: "Dr." gives "dr" in full and "d" as its initial, and the
    // full stop is dropped.
    const PinyinKeys mixed = pinyinKeysFor("Dr. 李小龙");
    EXPECT_EQ(mixed.full, "drlixiaolong");
    EXPECT_EQ(mixed.initials, "dlxl");
}

TEST(PinyinKeys, CacheIsClearedWholeWhenFull)
{
    int i = 0;
    // A new name on each call, since a repeated one would not grow the cache. The loop watches the
    // size instead of counting to 512, because earlier tests may have left entries.
    auto fresh = [&i] { return QString("cache filler %1").arg(i++); };
    while (pinyinCacheSize() < 512) pinyinKeysFor(fresh());
    EXPECT_EQ(pinyinCacheSize(), 512u);

    pinyinKeysFor("cache filler 0"); // a hit stores nothing
    EXPECT_EQ(pinyinCacheSize(), 512u);

    // The new name finds the cache full, so all 512 entries go and only this one is stored.
    EXPECT_EQ(pinyinKeysFor("王五").full, "wangwu");
    EXPECT_EQ(pinyinCacheSize(), 1u);
}

} // namespace
