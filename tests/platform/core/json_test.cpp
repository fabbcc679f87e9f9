#include "platform/json/json.h"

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
    EXPECT_EQ(j.dump(), R"({"i":1,"d":1.0})");
    EXPECT_THROW(json::read<int64_t>(Json::parse(R"({"x": 1.5})"), "x"), json::JsonTypeError);
}

TEST(JsonReaders, LenientIntegersAcceptNumericStrings)
{
    Json j = Json::parse(R"({"a": "42", "b": 7, "c": "4x"})");
    EXPECT_EQ(json::readIntLenient(j, "a"), 42);
    EXPECT_EQ(json::readIntLenient(j, "b"), 7);
    EXPECT_THROW(json::readIntLenient(j, "c"), json::JsonTypeError);
}

TEST(JsonReaders, TryParseRefusesBrokenText)
{
    EXPECT_FALSE(json::tryParse("{").has_value());
    EXPECT_TRUE(json::tryParse("[1]").has_value());
}

TEST(JsonReaders, IntegersOutOfRangeRaiseInsteadOfWrapping)
{
    Json j = Json::parse(R"({"big": 18446744073709551615, "huge": 1e300, "wide": 4294967296, "ok": 2.0})");
    EXPECT_THROW(json::read<int64_t>(j, "big"), json::JsonTypeError);
    EXPECT_THROW(json::read<int64_t>(j, "huge"), json::JsonTypeError);
    EXPECT_THROW(json::read<int>(j, "wide"), json::JsonTypeError);
    EXPECT_EQ(json::read<int64_t>(j, "wide"), 4294967296);
    EXPECT_EQ(json::read<int64_t>(j, "ok"), 2);
}
