/*
 * Checks the id generators for their form, their time prefix and the spread of their random part.
 * newUlid reads the time from the clock that ScopedClock puts in place, while crockfordId is
 * handed it, so the same instant can be given to both and their prefixes compared. The first ten
 * characters hold 50 bits of milliseconds, five bits each, and decodeCrockford turns them back
 * into a number.
 */
#include "platform/ids/ids.h"

#include "platform/time/virtual_clock.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Value of a Crockford base-32 text, most significant character first.
uint64_t decodeCrockford(const QString& text)
{
    const QString alphabet = QString::fromLatin1(kCrockfordAlphabet);
    uint64_t v = 0;
    for (QChar c : text) {
        const auto index = alphabet.indexOf(c);
        EXPECT_GE(index, 0) << "not in the alphabet: " << QString(c).toStdString();
        // Each character adds five low bits: "10" gives 1 * 32 + 0 = 32. An unknown character has
        // index -1, which spoils the value, but the expectation above has already failed the test.
        v = (v << 5) | static_cast<uint64_t>(index);
    }
    return v;
}

bool inAlphabet(const QString& id)
{
    // I, L, O and U are left out. The pattern also accepts an empty text, so callers check the
    // length themselves.
    static const QRegularExpression re("^[0-9A-HJKMNP-TV-Z]*$");
    return re.match(id).hasMatch();
}

} // namespace

TEST(Ids, UuidV4HasVersionVariantAndLowerCaseDashedForm)
{
    static const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    QSet<QString> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = newUuidV4();
        ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        const QUuid parsed(id);
        ASSERT_EQ(parsed.version(), QUuid::Random);
        ASSERT_EQ(parsed.variant(), QUuid::DCE);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000);
}

TEST(Ids, UlidEncodesTheVirtualClockTimeThenRandomCharacters)
{
    VirtualClock clock(1'700'000'000'123);
    ScopedClock use(clock);
    const QString id = newUlid();
    ASSERT_EQ(id.size(), 26);
    EXPECT_TRUE(inAlphabet(id)) << id.toStdString();
    // Only the prefix is decoded: ten characters are 50 bits, whereas all 26 would overflow the
    // 64-bit result.
    EXPECT_EQ(decodeCrockford(id.left(10)), 1'700'000'000'123u);
    EXPECT_EQ(id.left(10), crockfordId(10, 1'700'000'000'123));

    // The virtual clock stands still here, so these ids share their prefix and only the random
    // part can tell them apart.
    QSet<QString> seen;
    for (int i = 0; i < 5000; ++i) seen.insert(newUlid());
    EXPECT_EQ(seen.size(), 5000) << "ids of the same millisecond differ in their random part";
}

TEST(Ids, TimePrefixSortsByTime)
{
    VirtualClock clock(0);
    ScopedClock use(clock);
    // Steps across character boundaries (31 -> 32, 1023 -> 1024) and far into the future.
    const std::vector<int64_t> times{0, 1, 31, 32, 1023, 1024, 1'700'000'000'000, 1'700'000'000'001,
                                     (int64_t{1} << 50) - 1};
    QString previous;
    for (int64_t t : times) {
        clock.setNow(t);
        const QString id = newUlid();
        EXPECT_EQ(decodeCrockford(id.left(10)), static_cast<uint64_t>(t));
        if (!previous.isEmpty()) {
            // Comparing whole ids is enough: the times differ, so the prefix decides before any
            // random character is reached. It works because the alphabet rises in character order,
            // digits before letters.
            EXPECT_LT(previous, id) << t;
        }
        previous = id;
    }
    EXPECT_EQ(crockfordId(10, 0), "0000000000");
    // 2^50 - 1 is ten groups of five set bits, each 31 and so the last letter; it is the largest
    // time the prefix can hold.
    EXPECT_EQ(crockfordId(10, (int64_t{1} << 50) - 1), "ZZZZZZZZZZ");
    EXPECT_EQ(crockfordId(10, 32), "0000000010");
}

TEST(Ids, AskIdsAreTenTimeCharactersThenSixRandom)
{
    const int64_t t = 1'734'567'890'123;
    const QString id = crockfordId(16, t);
    ASSERT_EQ(id.size(), 16);
    EXPECT_TRUE(inAlphabet(id)) << id.toStdString();
    // Character i is the alphabet at (t >> (45 - 5i)) & 31.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(id[i], QLatin1Char(kCrockfordAlphabet[(t >> (45 - 5 * i)) & 31])) << i;
}

TEST(Ids, LengthsShorterAndLongerThanTheTimePart)
{
    const int64_t t = 1'700'000'000'000;
    EXPECT_EQ(crockfordId(0, t), "");
    // A short id keeps the leading, most significant time characters.
    EXPECT_EQ(crockfordId(4, t), crockfordId(10, t).left(4));
    const QString longId = crockfordId(64, t);
    EXPECT_EQ(longId.size(), 64);
    EXPECT_TRUE(inAlphabet(longId));
    EXPECT_THROW(crockfordId(-1, t), std::invalid_argument);
}

TEST(Ids, RandomCharactersUseTheWholeAlphabet)
{
    // 20000 random characters: every one of the 32 shows up (a fault such as & 15 would not).
    QSet<QChar> chars;
    // Time 0 makes the first ten characters all "0", so they are cut off; 500 ids then give 40
    // random characters each.
    for (int i = 0; i < 500; ++i)
        for (QChar c : crockfordId(50, 0).mid(10)) chars.insert(c);
    EXPECT_EQ(chars.size(), 32);
}

TEST(Ids, SecureRandomBytes)
{
    EXPECT_EQ(secureRandomBytes(0).size(), 0);
    const QByteArray a = secureRandomBytes(32);
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, secureRandomBytes(32));
}
