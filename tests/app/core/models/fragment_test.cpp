/*
 * Pins the JSON form of Fragment in both directions: a text is parsed, fromJson builds the
 * fragment, and toJson writes it back. Most results are compared as dumped text, so key order and
 * number spelling count as well as values. Known kinds come out in a fixed key order whatever
 * order they arrived in, while an unknown kind is held as an UnsupportedFragment that keeps its
 * parsed object. Input of the wrong shape must raise json::JsonTypeError.
 */
#include "app/core/models/fragment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Text that is not valid JSON throws in Json::parse before fromJson runs, so even inputs meant to
// be refused must be well-formed JSON.
Fragment read(const char* text)
{
    return Fragment::fromJson(Json::parse(text));
}

// Known kinds read and written back: (input, written form).
TEST(FragmentJson, KnownKindsWriteTheirKeysInOrder)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Absent and null optional keys are left out, yet a missing text is written as "". Size 10.7
    // is cut to 10, and local_path is dropped. A link preview's text is itself a JSON object in a
    // string; anything else there reads as an empty preview, written "{}".
    const Case cases[] = {
        {R"({"kind":"text"})", R"({"kind":"text","text":""})"},
        {R"({"text":"hé","kind":"text"})", R"({"kind":"text","text":"hé"})"},
        {R"({"kind":"mention"})", R"({"kind":"mention"})"},
        {R"({"display":"Ana","kind":"mention","user_id":"usr_A"})", R"({"kind":"mention","user_id":"usr_A","display":"Ana"})"},
        {R"({"kind":"image","url":"","size":10.7})", R"({"kind":"image","url":"","size":10})"},
        {R"({"duration":1200,"kind":"audio","url":"https://m/a.ogg","mime":"audio/ogg","name":"a.ogg","size":5})",
         R"({"kind":"audio","url":"https://m/a.ogg","name":"a.ogg","mime":"audio/ogg","size":5,"duration":1200})"},
        {R"({"kind":"video","url":"u","width":640,"height":480,"local_path":"/tmp/x"})", R"({"kind":"video","url":"u","width":640,"height":480})"},
        {R"({"kind":"file","url":"u","size":null})", R"({"kind":"file","url":"u"})"},
        {R"({"kind":"link_preview","url":"https://x","text":"{\"site_name\":\"S\",\"title\":\"T\"}"})",
         R"({"kind":"link_preview","url":"https://x","text":"{\"title\":\"T\",\"site_name\":\"S\"}"})"},
        {R"({"kind":"link_preview","url":"https://x","text":"not json"})", R"({"kind":"link_preview","url":"https://x","text":"{}"})"},
        {R"({"kind":"link_preview","text":"[1]"})", R"({"kind":"link_preview","url":"","text":"{}"})"},
        {R"({"kind":"link_preview","url":"u","text":5})", R"({"kind":"link_preview","url":"u","text":"{}"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        Fragment f = read(c.in);
        EXPECT_EQ(f.toJson().dump(), c.out);
        // Equality here means normalising, such as 10.7 to 10, already happened in the first read
        // and not only on writing.
        EXPECT_EQ(Fragment::fromJson(f.toJson()), f);
    }
}

TEST(FragmentJson, LinkPreviewFieldsComeFromTheEmbeddedText)
{
    Fragment f = read(R"({"kind":"link_preview","url":"u","text":"{\"title\":\"T\",\"description\":\"D\",\"image_url\":\"I\",\"site_name\":\"S\"}"})");
    const auto* p = f.as<LinkPreviewFragment>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, (LinkPreviewFragment{"u", "T", "D", "I", "S"}));
    // Unlike text that holds no object, an object with a wrongly typed field is refused.
    EXPECT_THROW(read(R"({"kind":"link_preview","url":"u","text":"{\"title\":3}"})"), json::JsonTypeError);
}

TEST(FragmentJson, MentionDisplayIsSanitised)
{
    // The JSON parser decodes the escapes, so the direction override, the NUL and the trailing
    // space all reach the sanitiser.
    Fragment f = read(R"({"kind":"mention","user_id":"u","display":"\u202eBob\u0000 "})");
    EXPECT_EQ(f.as<MentionFragment>()->display, QString("Bob"));
}

// Objects of a kind this client does not know come back as they were read.
TEST(FragmentJson, UnknownKindsRoundTripByteForByte)
{
    // Kinds match by case, so "Text" is unknown. The big and neg values are the ends of the 64-bit
    // integer ranges.
    const char* texts[] = {
        R"({"kind":"poll","z":1,"a":[true,null,{"y":"x","b":-3}],"q":"?"})",
        R"({"kind":"Text","text":"case differs"})",
        R"({"kind":"sticker","n":1.0,"m":0.1,"big":18446744073709551615,"neg":-9223372036854775808})",
        R"({"kind":"card","s":"é 👍 \" \\ \n","nested":{"kind":"text"}})",
        R"({"kind":"","e":{},"l":[]})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Fragment f = read(text);
        ASSERT_NE(f.as<UnsupportedFragment>(), nullptr);
        EXPECT_EQ(f.toJson().dump(), text);
    }
    EXPECT_EQ(read(texts[0]).kind(), "poll");
}

// The limits of keeping the parsed object: the value is unchanged, the spelling normalised.
TEST(FragmentJson, UnknownKindsKeepTheirValueWhenTheSpellingIsUnusual)
{
    const char* text = R"({"kind":"x","e":1E2,"f":1.50,"u":"\u00e9\/","h":123456789012345678901234567890})";
    Fragment f = read(text);
    EXPECT_EQ(f.toJson(), Json::parse(text));
    // The 30-digit integer fits no 64-bit type, so it is held as a double and loses digits.
    EXPECT_EQ(f.toJson().dump(), R"({"kind":"x","e":100.0,"f":1.5,"u":"é/","h":1.2345678901234568e+29})");
}

TEST(FragmentJson, AMediaFragmentOfAnUnknownKindReadsBackUnsupported)
{
    // Writing does not check the kind; only reading picks the type by it.
    Fragment written = MediaFragment{"sticker", "u"};
    Fragment back = Fragment::fromJson(written.toJson());
    ASSERT_NE(back.as<UnsupportedFragment>(), nullptr);
    EXPECT_EQ(back.toJson().dump(), R"({"kind":"sticker","url":"u"})");
}

TEST(FragmentJson, MalformedFragmentsRaiseTypeErrors)
{
    // An image needs its url, though a link preview may omit it. 1e30 and 18446744073709551615
    // exceed a signed 64-bit integer and are refused, not clamped.
    const char* bad[] = {
        R"({})",
        R"({"kind":5})",
        R"({"kind":"image"})",
        R"({"kind":"image","url":5})",
        R"({"kind":"file","url":"","size":"10"})",
        R"({"kind":"video","url":"","duration":1e30})",
        R"({"kind":"video","url":"","width":18446744073709551615})",
        R"({"kind":"text","text":1})",
        R"({"kind":"mention","user_id":true})",
        R"({"kind":"link_preview","url":[]})",
        R"("text")",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_THROW(read(text), json::JsonTypeError);
    }
}

TEST(FragmentJson, InvalidUtf8TextBecomesReplacementCharacters)
{
    // Built directly because Json::parse would refuse these bytes, an encoded surrogate; each of
    // the three becomes one U+FFFD.
    Json j = {{"kind", "text"}, {"text", "ok\xed\xa0\x80!"}};
    const Fragment read = Fragment::fromJson(j);
    EXPECT_EQ(read.as<TextFragment>()->text, QString::fromUtf16(u"ok\uFFFD\uFFFD\uFFFD!"));
}

TEST(MediaFragment, CopyWithSetsTheDurationAndDropsTheLocalPath)
{
    MediaFragment m{"audio", "", "/tmp/a.ogg", "a.ogg", "audio/ogg", 5, std::nullopt, std::nullopt, std::nullopt};
    MediaFragment c = m.copyWith(1500);
    EXPECT_EQ(c.duration, 1500);
    EXPECT_FALSE(c.localPath.has_value());
    EXPECT_EQ(c.name, m.name);
    EXPECT_EQ(c.size, m.size);
    // The source keeps its local path and still has no duration, but neither is written.
    EXPECT_EQ(Fragment(m).toJson().dump(), R"({"kind":"audio","url":"","name":"a.ogg","mime":"audio/ogg","size":5})");
}

} // namespace
