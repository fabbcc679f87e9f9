/*
 * Checks the readers that turn parsed JSON into typed values and the parsers that take text from
 * outside. Missing or null fields give defaults, while a wrong type or a number that does not fit
 * raises an error instead of being converted quietly. The parsers also enforce limits on nesting
 * depth and number range.
 */
#include "platform/json/json.h"

#include <QThread>

#include <gtest/gtest.h>

TEST(JsonReaders, AbsentAndNullGiveTheDefault)
{
    Json j = Json::parse(R"({"a": null, "n": 3})");
    EXPECT_EQ(json::read<std::string>(j, "a", "x"), "x");
    EXPECT_EQ(json::read<std::string>(j, "missing"), "");
    EXPECT_FALSE(json::readOpt<int64_t>(j, "a").has_value());
    EXPECT_EQ(json::read<int64_t>(j, "n"), 3);
}

TEST(JsonReaders, WrongTypeRaisesTypeErrorNamingTheKey)
{
    Json j = Json::parse(R"({"name": 5, "flag": "yes", "list": {}})");
    try {
        json::read<std::string>(j, "name");
        FAIL() << "no type error";
    } catch (const json::JsonTypeError& e) {
        EXPECT_EQ(e.key(), "name");
    }
    EXPECT_THROW(json::read<bool>(j, "flag"), json::JsonTypeError);
    EXPECT_THROW(json::readList(j, "list", [](const Json& v) { return v; }), json::JsonTypeError);
}

TEST(JsonReaders, IntegersStayDistinctFromDoublesOnWrite)
{
    Json j;
    j["i"] = int64_t{1};
    j["d"] = 1.0;
    // The double keeps its .0, so a later reader can still tell it from an integer; i before d
    // also shows that keys keep insertion order.
    EXPECT_EQ(j.dump(), R"({"i":1,"d":1.0})");
    EXPECT_THROW(json::read<int64_t>(Json::parse(R"({"x": 1.5})"), "x"), json::JsonTypeError);
}

TEST(JsonReaders, LenientIntegersAcceptNumericStrings)
{
    Json j = Json::parse(R"({"a": "42", "b": 7, "c": "4x"})");
    EXPECT_EQ(json::readIntLenient(j, "a"), 42);
    EXPECT_EQ(json::readIntLenient(j, "b"), 7);
    // A string must be numeric to its last character: the leading 4 does not rescue 4x.
    EXPECT_THROW(json::readIntLenient(j, "c"), json::JsonTypeError);
}

TEST(JsonReaders, TryParseRefusesBrokenText)
{
    EXPECT_FALSE(json::tryParse("{").has_value());
    EXPECT_TRUE(json::tryParse("[1]").has_value());
}

namespace {

// Alternates objects and arrays, starting with an object: nested(3) gives {"k":[{"k":1}]}. The
// closing loop walks the same indices backwards so that each bracket matches its opener.
std::string nested(int depth, const std::string& inner = "1")
{
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 ? "[" : "{\"k\":";
    text += inner;
    for (int i = depth - 1; i >= 0; --i) text += i % 2 ? "]" : "}";
    return text;
}

} // namespace

// Both readers of outside text agree: anything that is no document within the limits is
// refused, by tryParse with nullopt and by parse with its one error type.
TEST(JsonReaders, OutsideTextBeyondTheLimitsIsRefused)
{
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // The 8,100 arrays sit inside one object. In the string case the escaped quote must not end
    // the string, or the braces after it would be counted as nesting. 1e400 is valid JSON syntax
    // but lies beyond the largest double, about 1.8e308.
    const std::vector<Case> cases = {
        {"at the depth limit", nested(json::kMaxDepth), true},
        {"one level deeper", nested(json::kMaxDepth + 1), false},
        {"the 8,100-deep answer", R"({"code":0,"data":)" + std::string(8100, '[') + std::string(8100, ']') + "}", false},
        {"brackets inside strings do not nest", "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]", true},
        {"a number beyond double range", "[1e400]", false},
        {"a negative one", R"({"n":-1e400})", false},
        {"malformed", R"({"a":)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::tryParse(c.text).has_value(), c.accepted);
        if (c.accepted)
            EXPECT_NO_THROW(json::parse(c.text));
        else
            EXPECT_THROW(json::parse(c.text), json::JsonParseError);
    }
}

// The library copies, compares and prints recursively; a document at the limit must fit a
// thread with a small stack.
TEST(JsonReaders, ADocumentAtTheDepthLimitIsCopiedOnASmallStack)
{
    const Json doc = json::parse(nested(json::kMaxDepth, R"("leaf")"));
    bool same = false;
    std::string printed;
    QThread* worker = QThread::create([&] {
        Json copy = doc;
        same = copy == doc;
        printed = copy.dump();
    });
    // Must come before start, since a running thread's stack size is fixed.
    worker->setStackSize(2 * 1024 * 1024);
    worker->start();
    ASSERT_TRUE(worker->wait());
    // QThread::create leaves ownership with the caller, and a QThread may be deleted only once it
    // has finished, which the wait ensures.
    delete worker;
    EXPECT_TRUE(same);
    EXPECT_EQ(printed, nested(json::kMaxDepth, R"("leaf")"));
}

TEST(JsonReaders, IntegersOutOfRangeRaiseInsteadOfWrapping)
{
    // big is 2^64 - 1, above the int64 maximum of 2^63 - 1; wide is 2^32, too large for int but
    // fine for int64_t; ok is a double with no fraction, so it is accepted as 2.
    Json j = Json::parse(R"({"big": 18446744073709551615, "huge": 1e300, "wide": 4294967296, "ok": 2.0})");
    EXPECT_THROW(json::read<int64_t>(j, "big"), json::JsonTypeError);
    EXPECT_THROW(json::read<int64_t>(j, "huge"), json::JsonTypeError);
    EXPECT_THROW(json::read<int>(j, "wide"), json::JsonTypeError);
    EXPECT_EQ(json::read<int64_t>(j, "wide"), 4294967296);
    EXPECT_EQ(json::read<int64_t>(j, "ok"), 2);
}
