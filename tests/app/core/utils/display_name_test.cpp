/*
 * Runs sanitizeDisplayName over a table of labelled inputs and expected texts, with one generated
 * test for each row, and checks the nullable wrapper in a test of its own. Inputs with invisible
 * or broken characters are built from raw UTF-16 units, and long ones by repeating a piece. The
 * length rows pin two limits: 64 clusters for a name and 16 code points inside one cluster.
 */
#include "app/core/utils/display_name.h"

#include "tests/app/core/utils/qt_print_fixture.h"

#include <gtest/gtest.h>

namespace {

// Appends the units one by one with no decoding step, so unpaired surrogates and U+0000 reach the
// sanitizer unchanged.
QString units(std::initializer_list<char16_t> list)
{
    QString s;
    for (char16_t u : list) s.append(QChar(u));
    return s;
}

QString repeated(const QString& piece, int times)
{
    QString s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

const QString kFamily = QString::fromUtf8("👨‍👩‍👧‍👦"); // four people joined by U+200D, 11 units

struct Case {
    // Turned into the test's name, so two labels must still differ once their punctuation and
    // spaces have become underscores.
    const char* label;
    QString input;
    QString expected;
};

class SanitizeDisplayName : public testing::TestWithParam<Case> {};

TEST_P(SanitizeDisplayName, GivesExpectedText)
{
    EXPECT_EQ(sanitizeDisplayName(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SanitizeDisplayName,
    testing::Values(
        Case{"empty", "", ""},
        Case{"only control and direction characters",
             units({0x0001, 0x001F, 0x007F, 0x0085, 0x009F, 0x061C, 0x200B, 0x200E, 0x200F, 0x202A, 0x202E, 0x2066,
                    0x2069, 0xFEFF}),
             ""},
        Case{"unsafe units inside a name", units({u'A', 0x202E, u'l', 0x0000, u'i', 0x200B, u'c', 0xFEFF, u'e'}),
             "Alice"},
        Case{"joiners stay", units({u'a', 0x200C, u'b', 0x200D, u'c'}), units({u'a', 0x200C, u'b', 0x200D, u'c'})},
        Case{"surrounding white space trimmed", "  Bob Lee \t", "Bob Lee"},
        Case{"lone high surrogate inside", units({u'a', 0xD83D, u'b'}), "ab"},
        Case{"high surrogate as the last unit", units({u'a', 0xD83D}), "a"},
        Case{"lone low surrogate", units({0xDE00, u'a'}), "a"},
        Case{"surrogate pair survives", units({u'a', 0xD83D, 0xDE00}), units({u'a', 0xD83D, 0xDE00})},
        Case{"100 emoji keep the first 64", repeated(QString::fromUtf8("😀"), 100), repeated(QString::fromUtf8("😀"), 64)},
        Case{"joined family emoji stay whole", repeated(kFamily, 70), repeated(kFamily, 64)},
        Case{"stacked combining marks cut to 16 code points", "a" + repeated(QString(QChar(0x0301)), 40),
             "a" + repeated(QString(QChar(0x0301)), 15)},
        // 19 units but only 11 code points: long in units alone is not cut.
        Case{"long cluster with few code points stays whole", QString::fromUtf8("👩🏻‍👩🏼‍👧🏽‍👦🏾"),
             QString::fromUtf8("👩🏻‍👩🏼‍👧🏽‍👦🏾")},
        // A Thai vowel sign then a skin-tone modifier: one cluster, which a break between them
        // (or inside the modifier's surrogate pair) would tear at the cut.
        Case{"spacing mark and modifier stay one cluster at the cut", repeated("a", 63) + QString::fromUtf8("กำ🏽b"),
             repeated("a", 63) + QString::fromUtf8("กำ🏽")},
        Case{"trimmed after the cut", repeated("a", 63) + " b", repeated("a", 63)}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name;
        // GoogleTest takes only letters, digits and underscores here, so "joiners stay" becomes
        // "joiners_stay". The cast matters because std::isalnum is undefined for negative char
        // values.
        for (const char* c = info.param.label; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(SanitizeDisplayNameOrNull, NullStaysNullAndEmptyResultStaysText)
{
    EXPECT_EQ(sanitizeDisplayNameOrNull(std::nullopt), std::nullopt);

    // Each of these units is removed, yet the result still holds a value: a name stripped to
    // nothing stays distinct from a name that was absent.
    const std::optional<QString> stripped = sanitizeDisplayNameOrNull(units({0x202E, 0x0007, 0x2066}));
    ASSERT_TRUE(stripped.has_value());
    EXPECT_EQ(*stripped, "");

    EXPECT_EQ(sanitizeDisplayNameOrNull(QString(" Ann ")), std::optional<QString>("Ann"));
}

} // namespace
