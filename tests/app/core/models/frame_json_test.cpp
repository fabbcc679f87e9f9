// The quick frame reader against the JSON library: whatever it accepts must be the library's
// own tree (same types, same key order, last of a repeated key), and it must decline every
// text the library refuses.
#include "app/core/models/envelope.h"
#include "app/core/models/frame_json.h"

#include <gtest/gtest.h>

#include <QString>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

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

// The same for the UTF-16 form of text as a socket hands it over, against the library on its UTF-8 form.
std::string wideDisagreement(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const Json library = Json::parse(utf8.begin(), utf8.end(), nullptr, false);
    const std::optional<Json> quick = framejson::readCommon(QStringView(text));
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
        EXPECT_TRUE(framejson::readCommon(QStringView(QString::fromStdString(text))).has_value()) << text;
        EXPECT_EQ(wideDisagreement(QString::fromStdString(text)), "") << text;
    }
}

// An object is read into room as wide as the last object at its depth: texts read one after
// the other whose objects grow past that room (by one, by many, by a repeated key), shrink, or
// repeat a key before and after outgrowing it, each read as the library reads it.
TEST(FrameJsonReaderTest, ObjectsWiderOrNarrowerThanTheLastAtTheirDepthReadAsTheLibrary)
{
    const std::vector<std::string> texts = {
        R"({"p":{"a":1,"b":"two","c":[{"x":1,"y":2}]}})",
        R"({"p":{"a":1,"b":"two","c":[{"x":1,"y":2}]}})",
        R"({"p":{"a":1,"b":"two","c":[{"x":1,"y":2,"z":3}],"d":4}})",
        R"({"p":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"r":18}})",
        R"({"p":{"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,"k":11,"l":12,"m":13,"n":14,"o":15,"p":16,"q":17,"r":18}})",
        R"({"p":{"a":1}})",
        R"({"p":{"a":1,"a":"again"}})",
        R"({"p":{"a":1,"b":2,"a":{"c":3},"d":4,"b":[5]}})",
        R"({"p":{"a":1,"b":2,"c":3,"d":4,"e":5}})",
        R"({"p":{"a":1,"b":2,"c":3,"a":4,"e":5,"f":6,"c":7}})",
        R"({"p":{}})",
        R"({"p":{"x":{"y":{"z":{"w":{"v":{"u":{"t":{"s":{"r":1,"q":2}}}}}}}}}})",
        R"({"p":{"x":{"y":{"z":{"w":{"v":{"u":{"t":{"s":{"r":1,"q":2,"o":3}}}}}}}}}})",
    };
    for (const std::string& text : texts) {
        EXPECT_TRUE(framejson::readCommon(QStringView(QString::fromStdString(text))).has_value()) << text;
        EXPECT_EQ(wideDisagreement(QString::fromStdString(text)), "") << text;
        EXPECT_EQ(disagreement(text), "") << text;
    }
}

// Keys are first taken for the ones the last object at their depth had in their place: texts
// read one after the other whose keys there are the same, a prefix or an extension, escaped,
// beyond ASCII, longer than the keys kept, empty, or spelled like a kept key holding an escaped
// quote or backslash, each read as the library reads them (or are declined where it refuses).
TEST(FrameJsonReaderTest, KeysInThePlacesOfTheLastObjectsKeysReadAsTheLibrary)
{
    const std::vector<std::string> keys = {
        "type", "type", "typ", "types", "t\\u0079pe", "typé", "a_key_longer_than_fifteen", "", "a\\\"b", "a\\\\b",
        "type", "\\u0000", "x",
    };
    for (size_t i = 0; i < keys.size() * 2; ++i) {
        const std::string& key = keys[i % keys.size()];
        const std::string& other = keys[(i * 7 + 3) % keys.size()];
        const std::string text = R"({"p":{")" + key + R"(":1,")" + other + R"(":[{")" + key + R"(":"v"}]}})";
        const QString wide = QString::fromStdString(text);
        EXPECT_TRUE(framejson::readCommon(QStringView(wide)).has_value()) << text;
        EXPECT_EQ(wideDisagreement(wide), "") << text;
    }
    // A kept key holding a quote would otherwise read as this malformed text's key.
    for (const std::string& text : {std::string(R"({"p":{"a\"b":1}})"), std::string(R"({"p":{"a"b":1}})"),
                                    std::string(R"({"p":{"a\\b":1}})"), std::string(R"({"p":{"a\b":1}})")})
        EXPECT_EQ(wideDisagreement(QString::fromStdString(text)), "") << text;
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
        EXPECT_EQ(wideDisagreement(QString::fromStdString(text)), "") << text;
    }
    // Unpaired surrogates exist only in UTF-16 text.
    for (const QString& lone : {QString(QChar(0xD800)), QStringLiteral("x") + QChar(0xDC00), QString(2, QChar(0xD800))}) {
        const QString tree = QStringLiteral("{\"a\":\"") + lone + QStringLiteral("\"}");
        EXPECT_FALSE(framejson::readCommon(QStringView(tree)).has_value());
        EXPECT_FALSE(framejson::readFrame(QStringLiteral("{\"event\":\"") + lone + QStringLiteral("\",\"emitted_at\":1}")));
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
        ASSERT_EQ(wideDisagreement(QString::fromStdString(removed)), "") << "without byte " << i;
        for (char c : replacements) {
            std::string changed = kFrame;
            changed[i] = c;
            ASSERT_EQ(disagreement(changed), "") << "byte " << i << " as " << int(c) << ": " << changed;
            ASSERT_EQ(wideDisagreement(QString::fromStdString(changed)), "") << "byte " << i << " as " << int(c);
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

// Empty when the frame reader agrees with the envelope reader on the UTF-8 form of text (the
// same envelope, or declined where that throws), else what differs.
std::string frameDisagreement(const QString& text)
{
    std::optional<Envelope> quick = framejson::readFrame(text);
    if (!quick) return {};
    const QByteArray utf8 = text.toUtf8();
    std::optional<Envelope> general;
    try {
        general = Envelope::fromText(std::string_view(utf8.constData(), size_t(utf8.size())));
    } catch (const std::exception& e) {
        return std::string("accepted a frame the envelope reader refuses: ") + e.what();
    }
    if (!sameTree(quick->payload, general->payload))
        return "payload " + quick->payload.dump() + ", the envelope reader's " + general->payload.dump();
    quick->payload = general->payload;
    if (!(*quick == *general)) return "read " + quick->toText() + ", the envelope reader " + general->toText();
    return {};
}

const std::string kWireFrame =
    R"({"version":"2","event":"message.send","trace_id":"t-1","emitted_at":1714557600123,"seq":7,"dseq":8,)"
    R"("chat_id":"cnv_01","chat_type":"direct","to":{"id":"usr_P","type":"direct","x":[1]},)"
    R"("sender":{"id":"usr_1","type":"user","nick_name":"Ana \u00e9","name":"A"},"extra":{"k":[null,-0.5]},)"
    R"("payload":{"message_id":"m-1","n":-42,"list":[1,{}],"text":"caf\u00e9 😀"},)"
    R"("ciphertext_fragments":[{"device_id":"dev-a","type":"msg","ratchet":{"dh":"ZGg=","pn":0,"n":1},"ciphertext":"YWJj"}]})";

TEST(FrameReaderTest, ReadsFramesAsTheEnvelopeReaderDoes)
{
    const std::vector<std::string> frames = {
        kWireFrame,
        R"({"version":"2","event":"message.send","trace_id":"3f0c2a1e-4b7d-4c1a-9e2f-1a2b3c4d5e6f","emitted_at":1714557600123,)"
        R"("chat_id":"cnv_01HX","chat_type":"direct","to":{"id":"usr_PEER","type":"direct"},)"
        R"("payload":{"client_msg_id":"c-1","e2ee":true},"ciphertext_fragments":[{"device_id":"dev-a","type":"prekey",)"
        R"("x3dh":{"sender_identity_key":"aWs=","sender_ephemeral_key":"ZWs=","used_spk_id":7,"used_opk_id":42},)"
        R"("ratchet":{"dh":"ZGg=","pn":0,"n":0},"ciphertext":"c2VhbGVk"}]})",
        // null reads as absent
        R"({"version":null,"event":"typing","trace_id":null,"emitted_at":5,"chat_id":null,"chat_type":null,)"
        R"("origin_device_id":null,"target_device_id":null,"seq":null,"dseq":null,"to":null,"sender":null,"payload":null})",
        // escapes and characters beyond ASCII in the head's texts
        R"({"event":"t\u00e9st \"q\" \ud83d\ude00","trace_id":"Zoë 😀","emitted_at":-3,"chat_id":"a\/b","payload":{}})",
        // a nick name is sanitised as a display name
        R"({"event":"x","emitted_at":1,"sender":{"nick_name":"\u202eAna\u0007 ","id":null,"extra":[1,{"a":null}]}})",
        R"({"event":"x","emitted_at":1,"sender":{}})",
        // fragments that are not a list read as an empty list
        R"({"event":"x","emitted_at":1,"ciphertext_fragments":null})",
        R"({"event":"x","emitted_at":1,"ciphertext_fragments":{"a":1}})",
        // other keys are dropped, repeated or not; a payload's repeated key takes the last value
        R"({"z":[{"a":1},2.5e3],"event":"x","z":"again","emitted_at":0,"to":{"type":"group","id":"g","more":true}})",
        R"({"event":"x","emitted_at":1,"payload":{"a":1,"b":2,"a":{"c":3}}})",
        " { \"event\" : \"x\" ,\n\"emitted_at\" : 1 ,\t\"payload\" : { \"a\" : [ ] } } ",
        // head keys with escapes or other characters, and keys that only begin like a head key
        R"({"\u0065vent":"x","emitted_\u0061t":1,"even":1,"events":2,"event\u00e9":3,"s\u00e9q":4,"payload":{"\u0061":1}})",
        // head keys that share a length, keys of such a length that differ only at the end, and
        // keys longer than any head key
        R"({"payloaX":1,"chat_iX":2,"versioX":3,"version":"2","chat_id":"c","event":"x","emitted_at":1,)"
        R"("origin_device_iX":4,"target_device_id":"t","origin_device_id":"o","target_device_iX":5,)"
        R"("ciphertext_fragmentX":6,"a_key_longer_than_any_head_key":7,"sender":{"nick_namX":1,"iX":2,"id":"u"},)"
        R"("payload":{"payloaX":8}})",
    };
    for (const std::string& text : frames) {
        const QString wide = QString::fromStdString(text);
        EXPECT_TRUE(framejson::readFrame(wide).has_value()) << text;
        EXPECT_EQ(frameDisagreement(wide), "") << text;
    }
    const Envelope e = *framejson::readFrame(QString::fromStdString(kWireFrame));
    EXPECT_EQ(e.dseq, 8);
    EXPECT_EQ(e.to, (ChatRef{"usr_P", "direct"}));
    EXPECT_EQ(e.sender->nickName, QStringLiteral("Ana \u00e9"));
    ASSERT_EQ(e.ciphertextFragments->size(), 1u);
    EXPECT_EQ(e.payload.at("text"), "caf\u00e9 😀");
}

// Texts are copied and compared in blocks of units with a tail: every length up to a few blocks,
// as keys, payload values and head texts, and the head's common names beside texts that share
// their length, first and last units.
TEST(FrameReaderTest, TextsOfEveryLengthAndNearMissesOfCommonNamesReadAsTheEnvelopeReaderReadsThem)
{
    std::vector<QString> texts;
    for (int n = 0; n <= 40; ++n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += char('a' + (i * 7 + n) % 26);
        texts.push_back(QString::fromStdString(t));
    }
    for (const char* name : {"2", "3", "direct", "dXrect", "group", "user", "usXr", "message.send", "message.read",
                             "message.sand", "message.delivered", "message.deliverXd", "presence.update", "pong", "poXg"})
        texts.push_back(QString::fromLatin1(name));
    for (const QString& t : texts) {
        const QString frame = QStringLiteral(R"({"version":"%1","event":"%1","trace_id":"%1","emitted_at":1,"chat_type":"%1",)"
                                             R"("sender":{"id":"%1","type":"%1"},"payload":{"k%1":"%1","%1":["%1"]}})")
                                  .arg(t);
        const std::optional<Envelope> e = framejson::readFrame(frame);
        ASSERT_TRUE(e.has_value()) << frame.toStdString();
        EXPECT_EQ(frameDisagreement(frame), "") << frame.toStdString();
        EXPECT_EQ(e->event, t);
        EXPECT_EQ(e->sender->type, t);
        EXPECT_EQ(e->payload.at("k" + t.toStdString()), t.toStdString());
    }
}

// A reader shares a chat's, a sender's and a device's text with an earlier frame's: frames
// whose ids repeat, differ in one unit or only in length, come back after more others than the
// reader remembers, or are empty, escaped or beyond ASCII each read as their own text.
TEST(FrameReaderTest, IdsRepeatedAcrossFramesReadAsEachFrameCarriesThem)
{
    const std::string longId(64, 'x');
    const std::vector<std::string> ids = {"cnv_a", "cnv_b", "cnv_ab", "", longId, longId + "y", longId.substr(1) + "z",
                                          "cnv_\\u0041", "cnv_é", "usr_1", "dev-a"};
    for (size_t i = 0; i < 60; ++i) {
        const std::string& chat = ids[(i * 3) % ids.size()];
        const std::string& user = ids[(i * 5 + 1) % ids.size()];
        const std::string& device = ids[(i * 7 + 2) % ids.size()];
        const std::string text = R"({"event":"message.send","emitted_at":1,"chat_id":")" + chat +
                                 R"(","origin_device_id":")" + device + R"(","target_device_id":")" + chat +
                                 R"(","to":{"id":")" + user + R"(","type":"direct"},"sender":{"id":")" + user +
                                 R"(","type":"user"},"payload":{}})";
        const QString wide = QString::fromStdString(text);
        const std::optional<Envelope> e = framejson::readFrame(wide);
        ASSERT_TRUE(e.has_value()) << text;
        EXPECT_EQ(frameDisagreement(wide), "") << text;
        const auto unescaped = [](const std::string& id) {
            return id == "cnv_\\u0041" ? QStringLiteral("cnv_A") : QString::fromStdString(id);
        };
        EXPECT_EQ(e->chatId, unescaped(chat)) << text;
        EXPECT_EQ(e->targetDeviceId, unescaped(chat)) << text;
        EXPECT_EQ(e->originDeviceId, unescaped(device)) << text;
        EXPECT_EQ(e->sender->id, unescaped(user)) << text;
        EXPECT_EQ(e->to->id, unescaped(user)) << text;
    }
}

// A reader matches the event, the version and the types against what earlier frames carried
// before it scans them: a name repeated, one that a remembered name begins or that begins one,
// one that goes on with an escape or a character beyond ASCII, or that is empty, each reads as
// its own text.
TEST(FrameReaderTest, NamesRepeatedAcrossFramesReadAsEachFrameCarriesThem)
{
    const std::vector<std::string> names = {
        "message.send", "message.send", "message.sends", "message.sen", "message.send\\u0041", "message.send\\\"",
        "message.sendé", "typing", "", "2", "22", "2", "x\\u00e9", "xé", "message.send", "direct", "directs", "user",
    };
    for (size_t i = 0; i < names.size() * 3; ++i) {
        const std::string& event = names[i % names.size()];
        const std::string& kind = names[(i * 5 + 3) % names.size()];
        const std::string text = R"({"version":")" + kind + R"(","event":")" + event +
                                 R"(","emitted_at":1,"chat_type":")" + kind + R"(","to":{"id":"c","type":")" + event +
                                 R"("},"sender":{"id":"u","type":")" + kind + R"("},"payload":{}})";
        const QString wide = QString::fromStdString(text);
        ASSERT_TRUE(framejson::readFrame(wide).has_value()) << text;
        EXPECT_EQ(frameDisagreement(wide), "") << text;
    }
}

// A reader expects each key where the last frame had it: a frame whose key at that place is
// the expected one, one it begins or that begins it, its escaped form, a key unknown to the head,
// or a frame of another order or with fewer keys, each reads as its own text.
TEST(FrameReaderTest, KeysInOtherPlacesThanTheLastFramesReadAsEachFrameCarriesThem)
{
    const std::vector<std::string> frames = {
        R"({"version":"2","event":"a","emitted_at":1,"seq":2,"sender":{"id":"u","type":"user"},"payload":{}})",
        R"({"version":"2","event":"a","emitted_at":1,"seq":2,"sender":{"id":"u","type":"user"},"payload":{}})",
        R"({"versio":"2","event":"a","emitted_at":1,"se":2,"sender":{"i":"u","type":"user"},"payload":{}})",
        R"({"versions":"2","event":"a","emitted_at":1,"seqs":2,"sender":{"ids":"u","types":"user"},"payload":{}})",
        R"({"v\u0065rsion":"3","event":"a","emitted_at":1,"s\u0065q":2,"sender":{"\u0069d":"u"},"payload":{}})",
        R"({"event":"a","version":"2","seq":2,"emitted_at":1,"sender":{"type":"user","id":"u"},"payload":{}})",
        R"({"event":"b","emitted_at":1})",
        R"({"version":"2","event":"a","emitted_at":1,"dseq":2,"seq":3,"sender":{"id":"u","type":"user"},"payload":{}})",
        R"({"event":"a","emitted_at":1,"seq":2,"dseq":2})",
    };
    for (int round = 0; round < 2; ++round) {
        for (const std::string& text : frames) {
            const QString wide = QString::fromStdString(text);
            ASSERT_TRUE(framejson::readFrame(wide).has_value()) << text;
            EXPECT_EQ(frameDisagreement(wide), "") << text;
        }
    }
}

TEST(FrameReaderTest, DeclinesFramesTheEnvelopeReaderRefusesOrReadsOtherwise)
{
    const std::vector<std::string> declined = {
        "", "[]", R"("x")", "{", R"({"event":"x","emitted_at":1} x)", R"({"event":"x","emitted_at":1,})",
        R"({"emitted_at":1})",                                 // no event
        R"({"event":null,"emitted_at":1})",
        R"({"event":7,"emitted_at":1})",
        R"({"event":"x"})",                                    // no time
        R"({"event":"x","emitted_at":"1"})",
        R"({"event":"x","emitted_at":1.5})",                   // read by the general path: truncated
        R"({"event":"x","emitted_at":1,"seq":1234567890123456789})",
        R"({"event":"x","event":"y","emitted_at":1})",         // a repeated head key
        R"({"event":"x","\u0065vent":"y","emitted_at":1})",   // the same, once escaped
        R"({"event":"x","emitted_at":1,"payload":[]})",
        R"({"event":"x","emitted_at":1,"payload":"p"})",
        R"({"event":"x","emitted_at":1,"to":{"id":"a"}})",
        R"({"event":"x","emitted_at":1,"to":{"id":"a","type":null}})",
        R"({"event":"x","emitted_at":1,"to":[]})",
        R"({"event":"x","emitted_at":1,"sender":{"id":5}})",
        R"({"event":"x","emitted_at":1,"sender":"s"})",
        R"({"event":"x","emitted_at":1,"trace_id":true})",
        R"({"event":"x","emitted_at":1,"ciphertext_fragments":[1]})",
        R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d"}]})",
        R"({"event":"x","emitted_at":1,"other":01})",
        "{\"event\":\"tab\there\",\"emitted_at\":1}",
    };
    for (const std::string& text : declined) {
        const QString wide = QString::fromStdString(text);
        EXPECT_FALSE(framejson::readFrame(wide).has_value()) << text;
    }
}

// Every one-character change of a frame (removed, or replaced by one that matters to the
// grammar or to the head's types) is either read as the envelope reader reads it or declined.
TEST(FrameReaderTest, EveryOneCharacterChangeOfAFrameAgreesWithTheEnvelopeReader)
{
    const QString frame = QString::fromStdString(kWireFrame);
    const QString replacements = QStringLiteral("{}[]\":,\\/019.e- tnu\u00e9") + QChar(0xD800) + QChar(0x01);
    int accepted = 0;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        QString removed = frame;
        removed.remove(i, 1);
        ASSERT_EQ(frameDisagreement(removed), "") << "without character " << i;
        for (QChar c : replacements) {
            QString changed = frame;
            changed[i] = c;
            ASSERT_EQ(frameDisagreement(changed), "") << "character " << i << " as " << int(c.unicode());
            accepted += framejson::readFrame(changed).has_value() ? 1 : 0;
        }
    }
    EXPECT_GT(accepted, 1000) << "the changes inside texts and numbers are still read";
}

} // namespace

// Bytes that end where a page the process may not read begins: a read past their end faults
// in every build, with or without the address sanitizer.
class GuardedBytes {
public:
    explicit GuardedBytes(const void* data, size_t size) : page_(size_t(sysconf(_SC_PAGESIZE)))
    {
        span_ = (size + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<char*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_ + span_ - page_, page_, PROT_NONE);
        begin_ = base_ + span_ - page_ - size;
        std::memcpy(begin_, data, size);
    }
    ~GuardedBytes() { munmap(base_, span_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    const char* data() const { return begin_; }

private:
    size_t page_;
    size_t span_ = 0;
    char* base_ = nullptr;
    char* begin_ = nullptr;
};

// A member cut after its colon once read one unit past the frame.
TEST(FrameJsonReaderTest, ACutFrameIsReadWithinItsBytes)
{
    std::vector<std::string> texts{R"({"vesend,n":)", R"({"a":[1,{"b":)", R"({"a":)"};
    for (size_t n = 1; n < kFrame.size(); n += 5) texts.push_back(kFrame.substr(0, n));
    for (const std::string& text : texts) {
        const GuardedBytes bytes(text.data(), text.size());
        EXPECT_FALSE(framejson::readCommon(std::string_view(bytes.data(), text.size())).has_value()) << text;
        const QString wide = QString::fromStdString(text);
        const GuardedBytes units(wide.constData(), size_t(wide.size()) * sizeof(QChar));
        const QStringView view(reinterpret_cast<const QChar*>(units.data()), wide.size());
        EXPECT_FALSE(framejson::readCommon(view).has_value()) << text;
        EXPECT_FALSE(framejson::readFrame(view).has_value()) << text;
    }
}
