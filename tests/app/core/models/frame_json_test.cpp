// The quick frame reader against the JSON library: whatever it accepts must be the library's
// own tree (same types, same key order, last of a repeated key), and it must decline every
// text the library refuses.
#include "app/core/models/envelope.h"
#include "app/core/models/frame_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

bool sameTree(const Json& a, const Json& b)
{
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !sameTree(x.value(), y.value())) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameTree(a[i], b[i])) return false;
        return true;
    }
    if (a.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return x == y && std::signbit(x) == std::signbit(y);
    }
    return a == b;
}

// Empty when the reader agrees with the library on text, else what differs.
std::string disagreement(const std::string& text)
{
    const Json library = Json::parse(text.begin(), text.end(), nullptr, false);
    const std::optional<Json> quick = framejson::readCommon(text);
    if (!quick) return {};
    if (library.is_discarded()) return "accepted what the library refuses";
    if (!sameTree(*quick, library)) return "read " + quick->dump() + ", the library " + library.dump();
    return {};
}

const std::string kFrame =
    R"({"version":"2","event":"message.send","trace_id":"3f0c2a1e","emitted_at":1714557600123,"seq":7,"dseq":7,)"
    R"("chat_id":"cnv_01","chat_type":"direct","sender":{"id":"usr_1","type":"user","name":"Ana \"A\" \u00e9\ud83d\ude00"},)"
    R"("payload":{"message_id":"m-1","n":-42,"ratio":-0.5e-3,"ok":true,"none":null,"list":[1,[],{}, "x"],)"
    R"("fragments":[{"type":"text","text":"caf\u00e9 \\ \/ \b\f\n\r\t — ünïcode 😀"}]}})";

TEST(FrameJsonReaderTest, ReadsTheCommonFormsExactlyAsTheLibrary)
{
    const std::vector<std::string> read = {
        kFrame,
        " {\"a\":1 , \"b\" : [ true , false , null ] }\n",
        R"({"dup":1,"other":2,"dup":{"x":"last"}})",
        R"({"big":999999999999999999,"neg":-999999999999999999,"zero":0,"negzero":-0,"f":-0.0,"e":1E+2})",
        R"({"nul":"a\u0000b","bmp":"\u20AC","pair":"\uD834\uDD1E"})",
        "[]",
        "\"just a string\"",
    };
    for (const std::string& text : read) {
        EXPECT_TRUE(framejson::readCommon(text).has_value()) << text;
        EXPECT_EQ(disagreement(text), "") << text;
    }
}

TEST(FrameJsonReaderTest, DeclinesWhatItLeavesToTheLibrary)
{
    const std::vector<std::string> declined = {
        "",
        "   ",
        "{",
        R"({"a":1,})",
        R"([1,])",
        R"({"a" 1})",
        R"({a:1})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":1e})",
        R"({"a":+1})",
        R"({"a":1234567890123456789})", // 19 digits: the library decides between the types
        R"({"a":1e400})",
        R"({"a":"\x"})",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00"})",
        R"({"a":"\ud800\u0041"})",
        "{\"a\":\"tab\there\"}",
        "{\"a\":\"\xC0\xAF\"}",         // overlong
        "{\"a\":\"\xED\xA0\x80\"}",     // an encoded surrogate
        "{\"a\":\"\xF4\x90\x80\x80\"}", // beyond U+10FFFF
        "{\"a\":\"\xE2\x82\"}",         // cut short
        R"({"a":tru})",
        R"({"a":nul})",
        R"({"a":1} x)",
        R"({"a":1}{})",
        "\xEF\xBB\xBF{}", // a byte order mark
    };
    for (const std::string& text : declined) {
        EXPECT_FALSE(framejson::readCommon(text).has_value()) << text;
        EXPECT_EQ(disagreement(text), "") << text;
    }
}

// Every one-byte change of a real frame (removed, or replaced by a character that matters to
// the grammar) is either read as the library reads it or declined.
TEST(FrameJsonReaderTest, EveryOneByteChangeOfAFrameAgreesWithTheLibrary)
{
    const std::string replacements = "{}[]\":,\\/0-9.eE+ tnfu\x01\x7F\x80\xC3";
    int accepted = 0;
    for (size_t i = 0; i < kFrame.size(); ++i) {
        std::string removed = kFrame;
        removed.erase(i, 1);
        ASSERT_EQ(disagreement(removed), "") << "without byte " << i;
        for (char c : replacements) {
            std::string changed = kFrame;
            changed[i] = c;
            ASSERT_EQ(disagreement(changed), "") << "byte " << i << " as " << int(c) << ": " << changed;
            accepted += framejson::readCommon(changed).has_value() ? 1 : 0;
        }
    }
    EXPECT_GT(accepted, 1000) << "the changes inside strings and numbers are still read";
}

// The envelope reader skips its own depth check for what this reader accepts.
TEST(FrameJsonReaderTest, ReadsNestingUpToTheLimitAndDeclinesDeeper)
{
    const auto nested = [](int depth) {
        std::string text = "{\"a\":";
        for (int i = 1; i < depth; ++i) text += "[";
        text += "1";
        for (int i = 1; i < depth; ++i) text += "]";
        return text + "}";
    };
    EXPECT_TRUE(framejson::readCommon(nested(json::kMaxDepth)).has_value());
    EXPECT_FALSE(json::nestsTooDeep(nested(json::kMaxDepth)));
    EXPECT_FALSE(framejson::readCommon(nested(json::kMaxDepth + 1)).has_value());
    EXPECT_TRUE(json::nestsTooDeep(nested(json::kMaxDepth + 1)));
    EXPECT_THROW(Envelope::fromText(nested(json::kMaxDepth + 1)), FrameDecodeError);
}

TEST(FrameJsonReaderTest, AFrameTheReaderDeclinesStillDecodesThroughTheLibrary)
{
    // A 19-digit sequence number and a fractional time: both left to the library.
    const Envelope e = Envelope::fromText(
        R"({"version":"2","event":"message.send","emitted_at":1714557600123.5,"seq":1234567890123456789,"payload":{"n":1}})");
    EXPECT_EQ(e.event, "message.send");
    EXPECT_EQ(e.emittedAt, 1714557600123);
    EXPECT_EQ(e.seq, 1234567890123456789);
    EXPECT_EQ(e.payload, (Json{{"n", 1}}));
    EXPECT_THROW(Envelope::fromText(R"({"event":"x",})"), FrameDecodeError);
}

} // namespace
