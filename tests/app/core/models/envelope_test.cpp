/*
 * Checks how message frames are read from JSON text into envelopes and written back. Golden frames
 * go both ways and must come out byte for byte the same; malformed ones must fail with a typed
 * error, never with a wrapped or guessed value. The writer makes its text without the JSON library
 * for common cases, so its output is compared with the library's dump of the same envelope, and
 * the separate delivery receipt writer is held to the same text. The rest covers copies, moves and
 * the connection epoch, which stays with the envelope in memory and never reaches the text.
 */
#include "app/core/models/delivery_receipt_text.h"
#include "app/core/models/envelope.h"
#include "app/core/models/frame_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

struct GoldenFrame {
    const char* name;
    const char* text; // compact, keys in writer order: reading and writing gives it back
};

// Other tests pick frames by position, 0 for the encrypted send and 2 for the acknowledgement, so
// add new ones at the end.
const GoldenFrame kGoldenFrames[] = {
    {"encrypted message.send",
     R"({"version":"2","event":"message.send","trace_id":"3f0c2a1e-4b7d-4c1a-9e2f-1a2b3c4d5e6f","emitted_at":1714557600123,)"
     R"("chat_id":"cnv_01HX","chat_type":"direct","to":{"id":"usr_PEER","type":"direct"},)"
     R"("payload":{"client_msg_id":"c-1","message_id":"msg-01HXA3KZ8Q3N0VYJ6G2TQ5R7WM","e2ee":true},)"
     R"("ciphertext_fragments":[{"device_id":"dev-a","type":"prekey","x3dh":{"sender_identity_key":"aWs=",)"
     R"("sender_ephemeral_key":"ZWs=","used_spk_id":7,"used_opk_id":42},"ratchet":{"dh":"ZGg=","pn":0,"n":0},)"
     R"("ciphertext":"c2VhbGVk"},{"device_id":"dev-b","type":"msg","ratchet":{"dh":"ZGgy","pn":3,"n":12},"ciphertext":"YWJj"}]})"},
    {"plain message.send from the service",
     R"({"version":"2","event":"message.send","emitted_at":1714557600123,"chat_id":"cnv_g","chat_type":"group","seq":981,)"
     R"("sender":{"id":"usr_A","type":"user","nick_name":"Ana"},"payload":{"message_id":"m-1","message_mode":"normal",)"
     R"("message":{"body":{"fragments":[{"kind":"text","text":"hi"}]},"context":{"mentions":[],"reply":null}}}})"},
    {"message.ack",
     R"({"version":"2","event":"message.ack","trace_id":"t-1","emitted_at":1714557600200,"chat_id":"cnv_01HX",)"
     R"("payload":{"message_id":"m-server-1","client_msg_id":"c-1"}})"},
    {"message.delivered with dseq",
     R"({"version":"2","event":"message.delivered","emitted_at":1714557601000,"chat_id":"cnv_01HX","dseq":17,)"
     R"("payload":{"message_id":"m-server-1"}})"},
    {"message.recall",
     R"({"version":"2","event":"message.recall","trace_id":"t-9","emitted_at":1714557602000,"chat_id":"cnv_01HX","seq":990,)"
     R"("sender":{"id":"usr_A"},"payload":{"target_message_id":"m-server-1"}})"},
    {"message.reaction",
     R"({"version":"2","event":"message.reaction","emitted_at":1714557603000,"chat_id":"cnv_g","sender":{"id":"usr_B"},)"
     R"("payload":{"target_message_id":"m-1","emoji":"👍","removed":false}})"},
    {"stream start",
     R"({"version":"2","event":"message.created","emitted_at":1714557604000,"chat_id":"cnv_a","sender":{"id":"usr_agent","type":"agent"},)"
     R"("payload":{"message_id":"m-s","streaming":{"status":"streaming","sequence":0}}})"},
    {"stream delta",
     R"({"version":"2","event":"message.add","emitted_at":1714557604100,"chat_id":"cnv_a","payload":{"message_id":"m-s","sequence":1,"delta":"Hel"}})"},
    {"stream done",
     R"({"version":"2","event":"message.done","emitted_at":1714557605000,"chat_id":"cnv_a","seq":991,)"
     R"("payload":{"message_id":"m-s","streaming":{"status":"done","sequence":9,"mutation_policy":"sealed"}}})"},
    {"device-to-device frame",
     R"({"version":"2","event":"history.transit","emitted_at":1,"origin_device_id":"dev-a","target_device_id":"dev-b","payload":{"kind":"history_sync_cancel"}})"},
};

TEST(EnvelopeGoldenFrames, ReadAndWrittenBackGiveTheSameText)
{
    for (const auto& frame : kGoldenFrames) {
        SCOPED_TRACE(frame.name);
        Envelope e = Envelope::fromText(frame.text);
        // Comparing text rather than parsed values also pins the order of the keys and the absence
        // of keys the frame did not have.
        EXPECT_EQ(e.toText(), frame.text);
        EXPECT_EQ(Envelope::fromJson(e.toJson()), e);
    }
}

TEST(EnvelopeGoldenFrames, FieldsOfAnEncryptedSend)
{
    Envelope e = Envelope::fromText(kGoldenFrames[0].text);
    EXPECT_EQ(e.event, "message.send");
    EXPECT_EQ(e.emittedAt, 1714557600123);
    ASSERT_TRUE(e.to.has_value());
    EXPECT_EQ(*e.to, (ChatRef{"usr_PEER", "direct"}));
    ASSERT_TRUE(e.ciphertextFragments.has_value());
    ASSERT_EQ(e.ciphertextFragments->size(), 2u);
    // The first fragment opens a session and carries the x3dh block along with its ratchet header;
    // the second belongs to a running session and has the ratchet header alone.
    const auto& prekey = (*e.ciphertextFragments)[0];
    ASSERT_TRUE(prekey.x3dh.has_value());
    EXPECT_EQ(prekey.x3dh->usedOpkId, 42);
    EXPECT_EQ(prekey.x3dh->usedSpkId, 7);
    const auto& msg = (*e.ciphertextFragments)[1];
    EXPECT_FALSE(msg.x3dh.has_value());
    EXPECT_EQ(msg.ratchet, (RatchetHeaderWire{"ZGgy", 3, 12}));
    EXPECT_EQ(e.payload["e2ee"], true);
}

TEST(EnvelopeReader, DefaultsOfAbsentKeys)
{
    // Nothing but the event and the time is required. The version and the empty payload get
    // defaults and are written out, while other absent keys stay absent on writing.
    Envelope e = Envelope::fromText(R"({"event":"ping","emitted_at":5})");
    EXPECT_EQ(e.version, "2");
    EXPECT_TRUE(e.payload.is_object() && e.payload.empty());
    EXPECT_FALSE(e.ciphertextFragments.has_value());
    EXPECT_FALSE(e.connectionEpoch.has_value());
    EXPECT_EQ(e.toText(), R"({"version":"2","event":"ping","emitted_at":5,"payload":{}})");

    // A null payload reads like a missing one. The frame also carries a connection_epoch, and
    // equality with the envelope above shows that the reader ignores it: the epoch is set locally,
    // not by the sender.
    Envelope nullPayload = Envelope::fromText(R"({"event":"ping","emitted_at":5,"payload":null,"connection_epoch":"e"})");
    EXPECT_EQ(nullPayload, e);
}

TEST(EnvelopeReader, CiphertextFragmentsPresentButNotAListReadAsEmptyAndAreNotWritten)
{
    // The key's presence is kept apart from its value: present but unusable gives an empty list,
    // absent gives no list at all. Since an empty list is not written, this difference is lost
    // once the frame is written and read again.
    for (const char* value : {"[]", "null", "5", "{}"}) {
        SCOPED_TRACE(value);
        Envelope e = Envelope::fromText(std::string(R"({"event":"x","emitted_at":1,"ciphertext_fragments":)") + value + "}");
        ASSERT_TRUE(e.ciphertextFragments.has_value());
        EXPECT_TRUE(e.ciphertextFragments->empty());
        EXPECT_FALSE(e.toJson().contains("ciphertext_fragments"));
    }
}

TEST(EnvelopeReader, NumbersAreTruncatedTowardZero)
{
    // The fraction is cut off, not rounded down: -7.9 gives -7 where rounding down would give -8.
    Envelope e = Envelope::fromText(R"({"event":"x","emitted_at":-7.9,"seq":5.0,"dseq":3.99})");
    EXPECT_EQ(e.emittedAt, -7);
    EXPECT_EQ(e.seq, 5);
    EXPECT_EQ(e.dseq, 3);
}

TEST(EnvelopeReader, SenderMayBeEmptyAndItsNickNameIsSanitised)
{
    // An empty sender object is still a sender, so it has to come back as "{}" and not vanish from
    // the frame.
    Envelope empty = Envelope::fromText(R"({"event":"x","emitted_at":1,"sender":{}})");
    ASSERT_TRUE(empty.sender.has_value());
    EXPECT_EQ(*empty.sender, Sender{});
    EXPECT_EQ(empty.toJson()["sender"].dump(), "{}");

    // The escapes are inside a raw string, so the JSON parser decodes them, not the compiler. The
    // direction override, the bell character and the trailing space are all removed from the name.
    Envelope named = Envelope::fromText(R"({"event":"x","emitted_at":1,"sender":{"nick_name":"\u202eAna\u0007 "}})");
    EXPECT_EQ(named.sender->nickName, QString("Ana"));
}

// The head's common names are shared constants; a name that only resembles one is its own text.
TEST(EnvelopeReader, CommonNamesAndNamesResemblingThemReadAsSent)
{
    // Besides the real names there are ones a character short or long, in other case, or with an
    // accented letter in place of the last or a middle one. A lookup that checked just the length
    // or a prefix would return the wrong constant for these.
    for (const char* name : {"message.send", "message.sen", "message.sendx", "Message.send", "pong", "pon\u00e9", "2", "",
                             "message.delivered", "direct", "group", "user", "us\u00e9r"}) {
        SCOPED_TRACE(name);
        const std::string quoted = std::string("\"") + name + "\"";
        // The same name goes into every place that may use a shared constant, whether or not it
        // makes sense there, so a name known in one place is also tried in the others.
        const Envelope e = Envelope::fromText(R"({"version":)" + quoted + R"(,"event":)" + quoted + R"(,"emitted_at":1,"chat_type":)" +
                                              quoted + R"(,"sender":{"type":)" + quoted + R"(},"to":{"id":"c","type":)" + quoted + "}}");
        // The expected text is decoded by the JSON library itself, independently of the reader
        // under test.
        const QString expected = QString::fromStdString(Json::parse(quoted).get<std::string>());
        EXPECT_EQ(e.version, expected);
        EXPECT_EQ(e.event, expected);
        EXPECT_EQ(e.chatType, expected);
        EXPECT_EQ(e.sender->type, expected);
        EXPECT_EQ(e.to->type, expected);
        // The socket's reader shares the same names.
        const std::optional<Envelope> quick = framejson::readFrame(QString::fromStdString(
            R"({"version":)" + quoted + R"(,"event":)" + quoted + R"(,"emitted_at":1,"chat_type":)" + quoted +
            R"(,"sender":{"type":)" + quoted + R"(},"to":{"id":"c","type":)" + quoted + "}}"));
        ASSERT_TRUE(quick.has_value());
        EXPECT_EQ(*quick, e);
    }
}

// Every malformed frame fails with a typed error naming the key; none crashes.
TEST(EnvelopeReader, MalformedFramesAreRejected)
{
    struct Case {
        const char* frame;
        const char* key;
    };
    // The error names the innermost key at fault: a "to" without its type reports "type", but a
    // "to" that is a string reports "to". Ratchet counters are stricter than the numbers in the
    // head: "n":1.0 is refused although "seq":5.0 is accepted.
    const Case cases[] = {
        {R"({"emitted_at":1})", "event"},
        {R"({"event":7,"emitted_at":1})", "event"},
        {R"({"event":"x"})", "emitted_at"},
        {R"({"event":"x","emitted_at":"1714557600123"})", "emitted_at"},
        {R"({"event":"x","emitted_at":true})", "emitted_at"},
        {R"({"event":"x","emitted_at":1,"seq":"5"})", "seq"},
        {R"({"event":"x","emitted_at":1,"version":2})", "version"},
        {R"({"event":"x","emitted_at":1,"trace_id":["t"]})", "trace_id"},
        {R"({"event":"x","emitted_at":1,"to":{"id":"u"}})", "type"},
        {R"({"event":"x","emitted_at":1,"to":"u"})", "to"},
        {R"({"event":"x","emitted_at":1,"sender":[]})", "sender"},
        {R"({"event":"x","emitted_at":1,"sender":{"id":5}})", "id"},
        {R"({"event":"x","emitted_at":1,"payload":[]})", "payload"},
        {R"({"event":"x","emitted_at":1,"payload":"{}"})", "payload"},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[5]})", "ciphertext_fragments"},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ciphertext":"c"}]})", "ratchet"},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ciphertext":"c","ratchet":{"dh":"k","pn":0,"n":1.0}}]})", "n"},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ciphertext":"c","ratchet":{"dh":"k","pn":0,"n":1},"x3dh":{"sender_identity_key":"a","sender_ephemeral_key":"b"}}]})", "used_spk_id"},
        {R"({"event":"x","emitted_at":1,"ciphertext_fragments":[{"device_id":"d","type":"msg","ciphertext":"c","ratchet":{"dh":"k","pn":0,"n":1},"x3dh":{"sender_identity_key":"a","sender_ephemeral_key":"b","used_spk_id":1,"used_opk_id":"2"}}]})", "used_opk_id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // The exception is caught by hand because its key has to be compared. Reaching the line
        // after the call means the frame was accepted, which is a failure; an exception of another
        // type is not caught here and fails the test as well.
        try {
            Envelope::fromText(c.frame);
            ADD_FAILURE() << "accepted";
        } catch (const json::JsonTypeError& e) {
            EXPECT_EQ(e.key(), c.key) << e.what();
        }
    }
}

// Integers beyond 64 bits arrive as unsigned or double values; they are refused, never wrapped.
TEST(EnvelopeReader, OutOfRangeNumbersAreRejectedNotWrapped)
{
    // The first value is one above the signed maximum and parses as unsigned; 18446744073709551616
    // no longer fits 64 bits at all and arrives as a double. The long negative one lies 4096 below
    // the minimum, far enough that rounding to a double does not bring it back into range.
    const char* tooLarge[] = {"9223372036854775808", "18446744073709551615", "18446744073709551616",
                              "-9223372036854779904", "1e19", "-1e300", "9.3e18"};
    for (const char* n : tooLarge) {
        SCOPED_TRACE(n);
        EXPECT_THROW(Envelope::fromText(std::string(R"({"event":"x","emitted_at":)") + n + "}"), json::JsonTypeError);
        EXPECT_THROW(Envelope::fromText(std::string(R"({"event":"x","emitted_at":1,"seq":)") + n + "}"), json::JsonTypeError);
    }
    // Both ends of the range are still accepted, and so is a double inside it, which shows that
    // the check does not refuse large numbers too early.
    EXPECT_EQ(Envelope::fromText(R"({"event":"x","emitted_at":9223372036854775807})").emittedAt, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Envelope::fromText(R"({"event":"x","emitted_at":-9223372036854775808})").emittedAt, std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Envelope::fromText(R"({"event":"x","emitted_at":-9.2e18})").emittedAt, -9200000000000000000);
}

TEST(EnvelopeReader, TextThatIsNotOneJsonObjectIsAFrameDecodeError)
{
    // Nesting this deep must be refused as an undecodable frame instead of using up the stack. The
    // other texts are empty, cut short, not an object at the top, or followed by more text.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    for (const std::string& text : {std::string(""), std::string("{"), std::string("[1]"), std::string("\"x\""),
                                    std::string("{\"event\":\"x\",\"emitted_at\":1} trailing"),
                                    "{\"event\":\"x\",\"emitted_at\":1,\"payload\":{\"a\":" + deep + "}}"}) {
        SCOPED_TRACE(text.substr(0, 60));
        EXPECT_THROW(Envelope::fromText(text), FrameDecodeError);
    }
    // Brackets inside strings do not count as nesting.
    const std::string brackets(500, '[');
    // The escaped quote after the brackets must not be taken for the end of the string, or
    // whatever counts the nesting would lose track of what is text.
    EXPECT_NO_THROW(Envelope::fromText("{\"event\":\"" + brackets + "\\\"\",\"emitted_at\":1}"));
}

TEST(EnvelopeReader, InvalidUtf8BecomesReplacementCharacters)
{
    // A bad byte turns into one replacement character and the valid text around it stays, such as
    // the bracket after the lone \xc3. The encoded surrogate \xed\xa0\x80 is not valid UTF-8
    // either and gives three, one for each byte.
    Envelope fromText = Envelope::fromText("{\"event\":\"x\xff\",\"emitted_at\":1,\"payload\":{\"t\":\"\xc3(\xed\xa0\x80\"}}");
    EXPECT_EQ(fromText.event, QString::fromUtf16(u"x\uFFFD"));
    EXPECT_EQ(fromText.payload["t"], "\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");

    // The literal is split after \xff because a hexadecimal escape takes in every hex digit that
    // follows, and "b" is one.
    Json j = {{"event", "ev\xc3"}, {"emitted_at", 1}, {"chat_id", "a\xff"
                                                                   "b"}};
    Envelope e = Envelope::fromJson(j);
    EXPECT_EQ(e.event, QString::fromUtf16(u"ev\uFFFD"));
    EXPECT_EQ(e.chatId, QString::fromUtf16(u"a\uFFFDb"));

    // A payload handed over directly has not passed through the reader, so its bad byte must be
    // replaced by the time the text is written.
    Envelope withBadPayload = e.copyWith(Json{{"text", "x\xfe"}});
    EXPECT_NE(withBadPayload.toText().find("x\xEF\xBF\xBD"), std::string::npos);
}

// Texts and the common flat payloads are written without the library: the bytes must stay what
// it dumps, and any other payload must still go through it.
TEST(EnvelopeWriter, PayloadBytesAreTheLibrarysDump)
{
    // The negative number is 2^53 + 1 in size, which a detour through a double would change, and
    // UINT64_MAX does not fit a signed integer. The malformed, fractional and nested entries are
    // there to show that less simple payloads give the library's bytes too.
    const std::vector<std::pair<const char*, Json>> payloads = {
        {"empty", Json::object()},
        {"whole numbers", Json{{"zero", 0}, {"negative", int64_t{-9007199254740993}}, {"max", UINT64_MAX}}},
        {"booleans and null", Json{{"yes", true}, {"no", false}, {"none", nullptr}}},
        {"escapes", Json{{"q\"k\\", "a\"b\\c\n\t\r\b\f\x01\x1f\x7f"}}},
        {"unicode", Json{{"emoji", "\xF0\x9F\x91\x8D"}, {"kl\xC3\xA4ng", "\xE2\x82\xAC"}}},
        {"malformed text", Json{{"t", "x\xfe"}}},
        {"malformed key", Json{{"k\xc3", 1}}},
        {"fraction", Json{{"ratio", 0.5}}},
        {"nested", Json{{"message", {{"body", Json::array({1, "two"})}}}}},
    };
    for (const auto& [name, payload] : payloads) {
        SCOPED_TRACE(name);
        Envelope e;
        e.event = QStringLiteral("x");
        // Quotes, backslashes and control characters below 0x20 have to be escaped, while 0x7f
        // goes out as it is, because that is what the library does when it is not limited to
        // ASCII.
        e.traceId = QString::fromUtf8("t\"\\\n\x01\x7f");
        e.chatId = QString::fromUtf8("kl\xC3\xA4ng \xE2\x82\xAC\t");
        e.emittedAt = 1;
        e.payload = payload;
        // The dump settings are part of the contract: no indentation, non-ASCII text left
        // unescaped, and invalid UTF-8 replaced. With the library's default handler the malformed
        // payloads would throw instead.
        EXPECT_EQ(e.toText(), e.toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

TEST(EnvelopeCopies, CopyWithReplacesOnlyThePayload)
{
    Envelope e = Envelope::fromText(kGoldenFrames[0].text).withConnectionEpoch("ep-1");
    // Everything but the payload is carried over, including the ciphertext fragments and the
    // connection epoch, so putting the first payload back gives an equal envelope.
    Envelope plain = e.copyWith(Json{{"message", "hi"}});
    EXPECT_EQ(plain.payload, (Json{{"message", "hi"}}));
    EXPECT_EQ(plain.connectionEpoch, QString("ep-1"));
    Envelope back = plain.copyWith(e.payload);
    EXPECT_EQ(back, e);
}

// An envelope empties its payload from the leaves up when it goes; a tree nested far deeper
// than any frame may be is still freed without running out of stack, and a moved envelope
// keeps what it took.
TEST(EnvelopeCopies, DeepPayloadsAreFreedAndMovedOnesKept)
{
    auto deep = std::make_unique<Envelope>();
    Json* at = &deep->payload;
    // Each pass adds an array holding an object, so 200,000 passes nest 400,000 levels. The
    // pointer moves down to the newest object and extends the tree in place, without copying it on
    // the way.
    for (int i = 0; i < 200'000; ++i) at = &((*at)["a"] = Json::array()).emplace_back(Json::object());
    (*at)["leaf"] = "x";
    deep.reset();

    auto original = std::make_unique<Envelope>(Envelope::fromText(kGoldenFrames[0].text));
    const Json payload = original->payload;
    Envelope moved = std::move(*original);
    // The source is destroyed before the check, so the moved envelope must own its payload;
    // emptying the payload of the old one must not reach into it.
    original.reset();
    EXPECT_EQ(moved.payload, payload);
}

TEST(EnvelopeCopies, ConnectionEpochIsNeverWritten)
{
    Envelope e = Envelope::fromText(kGoldenFrames[2].text);
    Envelope tagged = e.withConnectionEpoch("ep-2");
    EXPECT_EQ(tagged.connectionEpoch, QString("ep-2"));
    // The epoch takes part in equality, so tagging again with the same value changes nothing. The
    // written text is the same with and without it.
    EXPECT_EQ(tagged.withConnectionEpoch("ep-2"), tagged);
    EXPECT_EQ(tagged.toText(), e.toText());
}

TEST(EnvelopeWriter, ClientBuiltEnvelopeRoundTrips)
{
    Envelope e;
    e.event = "message.send";
    e.traceId = "t";
    e.emittedAt = 1714557600123;
    e.chatId = "cnv";
    e.to = ChatRef{"usr_P", "direct"};
    e.sender = Sender{"usr_me", std::nullopt, "\u202eMe"};
    e.payload = Json{{"b", 1}, {"a", 2.5}};
    // An empty list is set on purpose, because the writer leaves it out and the reader then finds
    // no list.
    e.ciphertextFragments = std::vector<CiphertextFragmentWire>{};
    e.connectionEpoch = "ep";

    Envelope back = Envelope::fromText(e.toText());
    // Three things do not survive the trip: the epoch is not written, the empty fragment list is
    // dropped, and the nick name is cleaned on reading.
    Envelope expected = e;
    expected.connectionEpoch.reset();
    expected.ciphertextFragments.reset();
    expected.sender->nickName = "Me";
    EXPECT_EQ(back, expected);
    // The writer itself does not clean the name, so the override character is still in the text.
    // Its escape stands outside the raw string parts, where the compiler turns it into the
    // character. The payload keeps its insertion order, "b" before "a".
    EXPECT_EQ(e.toText(), R"({"version":"2","event":"message.send","trace_id":"t","emitted_at":1714557600123,"chat_id":"cnv",)"
                          R"("to":{"id":"usr_P","type":"direct"},"sender":{"id":"usr_me","nick_name":")" "\u202e" R"(Me"},"payload":{"b":1,"a":2.5}})");
}

// The writer's text against the JSON library dumping toJson() (the form frames had before), over
// the shapes and characters a frame can hold.
TEST(EnvelopeWriter, TextIsTheJsonTreeDumped)
{
    const auto dumped = [](const Envelope& e) { return e.toJson().dump(-1, ' ', false, Json::error_handler_t::replace); };
    std::vector<Envelope> cases;
    for (const GoldenFrame& frame : kGoldenFrames) cases.push_back(Envelope::fromText(frame.text));

    // An empty event and a null payload: the reader would turn the null into an empty object, so
    // this one is compared with the dump and not read back.
    Envelope bare;
    bare.event = "";
    bare.payload = Json();
    cases.push_back(bare);

    // Strings that are hard to write by hand: every short escape, other control characters, a
    // slash that must stay unescaped, a NUL character inside a string, and surrogates without
    // their partner, which have no valid UTF-8 form. The numbers sit at both ends of the 64-bit
    // range.
    Envelope texts;
    texts.event = QString("q\"b\\s\b\f\n\r\t") + QChar(0x01) + QChar(0x1f) + QChar(0x7f) + "/</";
    texts.traceId = QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x91\x8D \xE2\x80\xAE");
    texts.chatId = QString(QChar(0xd800)) + "x" + QChar(0xdc00);
    texts.chatType = "";
    texts.originDeviceId = QString(QChar(0)) + "nul";
    texts.targetDeviceId = "t";
    texts.emittedAt = std::numeric_limits<int64_t>::min();
    texts.seq = std::numeric_limits<int64_t>::max();
    texts.dseq = -1;
    texts.to = ChatRef{"", "\u00e9\n"};
    texts.sender = Sender{};
    texts.payload = Json{{"z", "bad \xff utf-8"}, {"n", nullptr}, {"f", 0.1}, {"l", Json::array({1, "\n", Json::object()})}};
    cases.push_back(texts);

    // The payload is an array, which the reader would refuse, but the writer still has to agree
    // with the dump. One fragment has an x3dh block without a one-time key id, the other has no
    // x3dh block, and both optional parts must be handled as toJson() handles them.
    Envelope sealed;
    sealed.event = "message.send";
    sealed.sender = Sender{std::nullopt, "user", std::nullopt};
    sealed.payload = Json::array({1, 2});
    CiphertextFragmentWire withoutOpk;
    withoutOpk.deviceId = "d\"1";
    withoutOpk.type = "prekey";
    withoutOpk.x3dh = X3DHBlock{"ik", "ek", -3, std::nullopt};
    withoutOpk.ratchet = RatchetHeaderWire{"dh", 0, 9};
    withoutOpk.ciphertext = "";
    CiphertextFragmentWire plainStep;
    plainStep.deviceId = "d2";
    plainStep.type = "msg";
    plainStep.ratchet = RatchetHeaderWire{"", -1, 1};
    plainStep.ciphertext = "c\u2028t";
    sealed.ciphertextFragments = std::vector<CiphertextFragmentWire>{withoutOpk, plainStep};
    cases.push_back(sealed);

    for (const Envelope& e : cases) EXPECT_EQ(e.toText(), dumped(e)) << dumped(e);
}

TEST(EnvelopeWriter, DeliveryReceiptTextIsTheReceiptEnvelopesText)
{
    struct Case {
        QString trace;
        int64_t at;
        std::optional<QString> chatId;
        QString toId;
        QString toType;
        QString messageId;
    };
    // An absent chat id and an empty one are separate cases. The others put quotes, control
    // characters, unpaired surrogates and a NUL into the texts, since the receipt writer has to
    // escape them just as the envelope does.
    const Case cases[] = {
        {"delivered-t-1", 1714557600123, QString("c1"), "peer", "direct", "msg-1"},
        {"delivered-msg-2", 0, std::nullopt, "", "group", ""},
        {"delivered-q\"\n", -1, QString(""), QString("\u00e9") + QChar(0x01), "direct\t",
         QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x91\x8D")},
        {QString("delivered-") + QChar(0xd800), std::numeric_limits<int64_t>::max(), QString(QChar(0xdc00)), "p",
         "direct", QString(QChar(0xd800)) + "x" + QChar(0)},
    };
    for (const Case& c : cases) {
        // The envelope the receipt used to be sent as.
        Envelope receipt;
        receipt.event = QStringLiteral("message.delivered");
        receipt.traceId = c.trace;
        receipt.emittedAt = c.at;
        receipt.chatId = c.chatId;
        receipt.to = ChatRef{c.toId, c.toType};
        // The order of these two assignments matters, because the payload keeps insertion order
        // and the texts are compared byte for byte.
        receipt.payload["message_id"] = json::toStd(c.messageId);
        receipt.payload["delivered_at"] = c.at;
        const std::string text = deliveryReceiptText(c.trace, c.at, c.chatId, c.toId, c.toType, c.messageId);
        // The receipt text is checked against the envelope's own writer and against the library's
        // dump, so a mistake shared by the two hand-made writers would still show.
        EXPECT_EQ(text, receipt.toText());
        EXPECT_EQ(text, receipt.toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

TEST(EnvelopeWriter, RecordsEncodeAsValuesInsideAPayload)
{
    // The records convert to JSON when assigned, with keys in the same order as in a frame, so
    // they can be placed in a payload without being spelled out key by key.
    Json payload = Json::object();
    payload["to"] = ChatRef{"u", "direct"};
    payload["header"] = RatchetHeaderWire{"k", 1, 2};
    EXPECT_EQ(payload.dump(), R"({"to":{"id":"u","type":"direct"},"header":{"dh":"k","pn":1,"n":2}})");
}

} // namespace
