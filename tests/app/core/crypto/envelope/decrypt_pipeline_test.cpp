// The receive side of encrypted frames: what passes unchanged, what becomes a placeholder with
// its mark, which fragment is opened, and which decrypted payloads are refused.

#include "app/core/crypto/envelope/decrypt_pipeline.h"
#include "app/core/crypto/envelope/wire_fragments.h"
#include "app/l10n/app_localizations.h"
#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/crypto/session_db_fixture.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {

// Exercises DecryptPipeline directly, with real sessions between test devices and no network.
// Alice encrypts, sealed() wraps her copy in a frame as the service would relay it, and atBob()
// runs the transform for Bob's device and returns the resulting envelope. Each payload ends in one
// of three ways: unchanged, replaced by the decrypted content, or given a placeholder body with or
// without a mark. Log lines are collected through the print hook, so a test can also tell a
// refusal (W) from a failure to decrypt (E). Sealing and opening both move session state, so the
// order of calls matters.
class DecryptPipelineTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedClock useClock{clock};
    testsupport::TempDir dir;
    TestDevice alice{"u-alice", "d-alice", dir.file("alice")};
    TestDevice bob{"u-bob", "d-bob", dir.file("bob")};
    TestDevice carol{"u-carol", "d-carol", dir.file("carol")};
    // Initialised after the devices above, since publishing needs a constructed device; keep the
    // members in this order.
    PrekeyBundle bobBundle = bob.publish();
    PrekeyBundle carolBundle = carol.publish();
    std::vector<std::string> lines;
    PrintHook previous;

    void SetUp() override
    {
        previous = setPrintHook([this](const std::string& l) { lines.push_back(l); });
    }
    // The hook holds a pointer to this fixture, so it has to be replaced before the fixture is
    // destroyed.
    void TearDown() override { setPrintHook(previous); }

    // Alice is the encrypting side throughout. Each call uses her stored session with the target
    // device, starting one if there is none, so two calls with the same plaintext are two
    // different messages.
    CiphertextFragmentWire sealFor(const QByteArray& plaintext, const PrekeyBundle& to, const QString& user)
    {
        return toWireFragment(runTask(alice.manager->encryptFor(plaintext, to, to.deviceId, user)));
    }
    // An empty list still sets ciphertextFragments. A test that wants a frame with no such field
    // must reset it afterwards, and the pipeline treats the two differently.
    static Envelope frame(Json visible, std::vector<CiphertextFragmentWire> fragments)
    {
        Envelope e;
        e.event = "message.send";
        e.traceId = "t1";
        e.emittedAt = 1000;
        e.chatId = "c1";
        e.originDeviceId = "d-alice";
        e.sender = Sender{"u-alice", "user", std::nullopt};
        e.payload = std::move(visible);
        e.ciphertextFragments = std::move(fragments);
        return e;
    }
    // A frame from alice carrying `inner` for bob, as the service relays it.
    Envelope sealed(const Json& inner, Json visible = {{"message_id", "m1"}, {"kind", "text"}, {"body", "🔒"}})
    {
        return frame(std::move(visible), {sealFor(QByteArray::fromStdString(inner.dump()), bobBundle, "u-bob")});
    }
    // A null manager falls back to Bob's own, so the signed-out cases cannot use this helper and
    // call transform themselves.
    Envelope atBob(Envelope e, SessionManager* sessions = nullptr)
    {
        return runTask(DecryptPipeline::transform(std::move(e), sessions ? sessions : bob.manager.get(), "d-bob"));
    }
    // Counts lines, not occurrences: a line that contains the part twice adds one.
    int count(const std::string& part) const
    {
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

Json chatMessage(const std::string& text)
{
    return Json{{"message_id", "m1"},
                {"message_mode", "normal"},
                {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", text}}}}}}}}};
}

} // namespace

TEST_F(DecryptPipelineTest, FramesWithoutCiphertextPassOrAreMarkedNotDelivered)
{
    struct Case {
        const char* name;
        std::string event;
        Json payload;
        bool stripped;
    };
    // Only a message.send or message.reply whose message object has a body without fragments
    // counts as stripped. A message that is not an object, a missing message or another event
    // passes.
    const std::vector<Case> cases = {
        {"body with fragments", "message.send", chatMessage("hi"), false},
        {"message not an object", "message.send", {{"message", "x"}}, false},
        {"no message", "message.reply", {{"text", "x"}}, false},
        {"other event", "message.ack", {{"message", {{"body", Json::object()}}}}, false},
        {"empty body", "message.send", {{"message", {{"body", Json::object()}}}, {"_metadata", {{"x", 1}}}}, true},
        {"empty fragments", "message.reply", {{"message", {{"body", {{"fragments", Json::array()}}}}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope in = frame(c.payload, {});
        in.event = QString::fromStdString(c.event);
        // frame() set an empty list, which would mean "not delivered yet"; with the field absent
        // the pipeline has to judge by the body.
        in.ciphertextFragments.reset();
        const Envelope out = atBob(in);
        if (!c.stripped) {
            // Compares the whole envelope, so a frame that passes may not be touched in any field.
            EXPECT_EQ(out, in);
            continue;
        }
        EXPECT_EQ(out.payload["body"], encryptedUnsupportedPlaceholderBody().toStdString());
        // The mark that came with the frame, {"x": 1}, is replaced and not merged.
        EXPECT_EQ(out.payload["_metadata"], (Json{{"kind", "encrypted_unsupported"}}));
        // The emptied message stays in the payload beside the placeholder body.
        EXPECT_EQ(out.payload["message"], c.payload["message"]);
    }
    // A stripped frame is an expected state and not an error, so nothing is logged for it.
    EXPECT_TRUE(lines.empty());
}

TEST_F(DecryptPipelineTest, AnEmptyFragmentListIsSyncPendingWhateverTheOldMark)
{
    // Equality on the whole payload shows that the old "kind" and the extra "y" are both gone.
    const Envelope out = atBob(frame({{"body", "🔒"}, {"_metadata", {{"kind", "x"}, {"y", 2}}}}, {}));
    EXPECT_EQ(out.payload, (Json{{"body", syncPendingPlaceholderBody().toStdString()},
                                 {"_metadata", {{"kind", "encrypted_undelivered"}}}}));
    // The list stays present and empty, so the envelope can still be told from one that never had
    // ciphertext.
    EXPECT_EQ(out.ciphertextFragments->size(), 0u);
}

TEST_F(DecryptPipelineTest, MissingSessionSenderOrOriginGiveTheFailedPlaceholderWithOneWarning)
{
    struct Case {
        const char* name;
        std::function<void(Envelope&)> change;
        bool noSessions;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"signed out", [](Envelope&) {}, true, "SessionManager not bound"},
        {"no sender", [](Envelope& e) { e.sender.reset(); }, false, "e2ee fragment with no sender"},
        {"sender without id", [](Envelope& e) { e.sender->id.reset(); }, false, "e2ee fragment with no sender"},
        {"no origin", [](Envelope& e) { e.originDeviceId.reset(); }, false, "no origin_device_id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        // The copy is sealed properly for Bob, so only the change made below, or the missing
        // manager, can be the reason it fails.
        Envelope in = sealed(chatMessage("hi"), {{"message_id", "m1"}, {"body", "🔒"}});
        c.change(in);
        const Envelope out = runTask(DecryptPipeline::transform(in, c.noSessions ? nullptr : bob.manager.get(), "d-bob"));
        EXPECT_EQ(out.payload["body"], decryptFailedPlaceholderBody().toStdString());
        EXPECT_FALSE(out.payload.contains("_metadata"));
        // The ciphertext is kept on failure; only the payload is changed.
        EXPECT_EQ(out.ciphertextFragments, in.ciphertextFragments);
        // Exactly one line in all, so a failure here may not be reported twice or at a second
        // level.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("[ws.decrypt] W "), std::string::npos);
        EXPECT_NE(lines[0].find(c.warning), std::string::npos);
    }
}

TEST_F(DecryptPipelineTest, OpensTheFragmentAddressedToThisDeviceAndReplacesThePayload)
{
    Json inner = chatMessage("hello bob");
    inner["_metadata"] = {{"from", "sender"}};
    const QByteArray plaintext = QByteArray::fromStdString(inner.dump());
    // The list names carol's device first; bob's copy comes second.
    const Envelope in = frame({{"client_msg_id", "cm1"}, {"message_id", "m1"}, {"kind", "text"}, {"body", "🔒"}},
                              {sealFor(plaintext, carolBundle, "u-carol"), sealFor(plaintext, bobBundle, "u-bob")});
    const Envelope out = atBob(in);
    Json expected = inner;
    expected["_metadata"] = {{"e2ee_encrypted", true}}; // the sender's own mark is not kept
    EXPECT_EQ(out.payload, expected); // the outer "body" and "client_msg_id" are gone
    // Putting the old payload back must give the input again, which proves that the transform
    // altered no other field.
    EXPECT_EQ(out.copyWith(in.payload), in);
    EXPECT_TRUE(lines.empty());

    // Carol opens her own copy of the same frame.
    const Envelope atCarol = runTask(DecryptPipeline::transform(in, carol.manager.get(), "d-carol"));
    // The same input envelope serves both devices: each finds its own copy by device id, whatever
    // its place in the list.
    EXPECT_EQ(atCarol.payload["message"], inner["message"]);

    // A frame with copies for other devices only: nothing has arrived for this one yet.
    const Envelope notMine = atBob(frame({{"message_id", "m2"}}, {sealFor(plaintext, carolBundle, "u-carol")}));
    // A copy for someone else is no decryption failure, so the result is the sync placeholder with
    // a mark and not the failed one.
    EXPECT_EQ(notMine.payload["body"], syncPendingPlaceholderBody().toStdString());
    EXPECT_EQ(notMine.payload["_metadata"], (Json{{"kind", "encrypted_undelivered"}}));
}

TEST_F(DecryptPipelineTest, EveryFormOfPlaintextOpensToTheTreeTheJsonLibraryReads)
{
    // Forms the quick reader takes and forms it leaves to the library: the payload is the same.
    const struct {
        // The wide integers are the limits of 64 bits: the largest unsigned value and the smallest
        // signed one. With a repeated key the library keeps the last value, so k is 2.
        const char* name;
        std::string text;
    } cases[] = {
        {"plain object", R"({"message_id":"m1","n":-42,"ok":true,"none":null,"list":[1,"a",{}]})"},
        {"spaces and escapes", " {\"message_id\" : \"m1\", \"t\":\"a\\\"b\\\\c\\n\\u00e9\\ud83d\\ude00\"} "},
        {"raw UTF-8", "{\"message_id\":\"m1\",\"t\":\"\xc3\xa9\xf0\x9f\x94\x92\"}"},
        {"byte order mark", "\xef\xbb\xbf{\"message_id\":\"m1\"}"},
        {"fraction and exponent", R"({"message_id":"m1","x":1.5,"y":2e3,"z":-0.0})"},
        {"wide integer", R"({"message_id":"m1","big":18446744073709551615,"neg":-9223372036854775808})"},
        {"repeated key", R"({"message_id":"m1","k":1,"k":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json expected = Json::parse(c.text);
        expected["_metadata"] = {{"e2ee_encrypted", true}};
        const Envelope out = atBob(frame({{"message_id", "m1"}}, {sealFor(QByteArray::fromStdString(c.text), bobBundle, "u-bob")}));
        // Compares the texts and not the trees, because the JSON library calls 2000 equal to
        // 2000.0 and 0.0 equal to -0.0. As text those differ, so a number read into the wrong type
        // is caught.
        EXPECT_EQ(out.payload.dump(), expected.dump());
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(DecryptPipelineTest, RefusesADecryptedPayloadThatNamesAnotherMessageChatOrSender)
{
    struct Case {
        const char* name;
        Json visible;
        std::function<void(Json&)> change;
    };
    // Each case changes one name inside the encrypted payload, while the frame around it keeps
    // message m1, chat c1 and sender u-alice. The sender is tried both as a plain id and as an
    // object.
    const std::vector<Case> cases = {
        {"other message id", {{"message_id", "m1"}}, [](Json& j) { j["message_id"] = "m-victim"; }},
        {"other chat", {{"message_id", "m1"}}, [](Json& j) { j["chat_id"] = "c-victim"; }},
        {"other sender id", {{"message_id", "m1"}}, [](Json& j) { j["sender_id"] = "u-victim"; }},
        {"other sender object", {{"message_id", "m1"}}, [](Json& j) { j["sender"] = {{"id", "u-victim"}}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        Json inner = chatMessage("overwrite");
        c.change(inner);
        const Envelope out = atBob(sealed(inner, c.visible));
        EXPECT_EQ(out.payload["body"], decryptFailedPlaceholderBody().toStdString());
        // The refused content must not show through next to the placeholder.
        EXPECT_FALSE(out.payload.contains("message"));
        EXPECT_EQ(count("[ws.decrypt] W "), 1);
    }
    // Matching names pass.
    Json inner = chatMessage("fine");
    // Values equal to the frame's own chat and sender, so naming them inside is allowed and only a
    // conflict is refused.
    inner["chat_id"] = "c1";
    inner["sender_id"] = "u-alice";
    EXPECT_EQ(atBob(sealed(inner)).payload["message"], inner["message"]);
}

// A sender that puts only client_msg_id, kind and body in the placeholder, as the envelope
// format has it, while its real payload carries the message id.
TEST_F(DecryptPipelineTest, APlaceholderWithoutMessageIdTakesTheInnerOne)
{
    const Json placeholder = {{"client_msg_id", "cm1"}, {"kind", "text"}, {"body", "🔒"}};
    Json inner = chatMessage("live");
    inner["client_msg_id"] = "cm1";
    const Envelope live = atBob(sealed(inner, placeholder));
    // With no id on the outside there is nothing to conflict with, so the inner m1 is taken over.
    EXPECT_EQ(live.payload["message_id"], "m1");
    EXPECT_EQ(live.payload["message"], inner["message"]);

    Json items = Json::array();
    // Inside a batch the items have the same gap, and each must take its own inner id.
    for (const char* id : {"m2", "m3"}) {
        Json later = chatMessage(id);
        later["message_id"] = id;
        items.push_back(sealed(later, placeholder).toJson());
    }
    Envelope batch;
    batch.event = "offline.batch";
    batch.payload = {{"batch_id", 1}, {"items", items}};
    const Json got = runTask(DecryptPipeline::transformBatch(batch, bob.manager.get(), "d-bob")).payload["items"];
    EXPECT_EQ(got[0]["payload"]["message_id"], "m2");
    EXPECT_EQ(got[1]["payload"]["message"]["body"]["fragments"][0]["text"], "m3");

    // The frame's own id is kept when the inside has none.
    Json bare = chatMessage("bare");
    bare.erase("message_id");
    // sealed() puts m1 in the visible part by default, and that value fills the gap.
    EXPECT_EQ(atBob(sealed(bare)).payload["message_id"], "m1");
    EXPECT_TRUE(lines.empty());
}

// The first frame of a session uses a one-time prekey; a refusal keeps both the session and
// that key as they were, so a redelivery is judged again instead of failing to open.
TEST_F(DecryptPipelineTest, ARefusedFrameCostsNoKeyStepAndIsRefusedAgainOnRedelivery)
{
    Json wrongChat = chatMessage("elsewhere");
    wrongChat["chat_id"] = "c-victim";
    // Sealed once and delivered twice below, so both rounds see the very same ciphertext.
    const Envelope refused = sealed(wrongChat);
    // The check is only meaningful for a first frame, the kind that uses up a one-time prekey.
    ASSERT_EQ(refused.ciphertextFragments->front().type, "prekey");
    for (int delivery = 0; delivery < 2; ++delivery) {
        SCOPED_TRACE(delivery);
        lines.clear();
        const Envelope out = atBob(refused);
        EXPECT_EQ(out.payload["body"], decryptFailedPlaceholderBody().toStdString());
        EXPECT_EQ(count("[ws.decrypt] W decrypted payload names another chat"), 1);
        // Had the first round stored the session or spent the key, the second would fail to open
        // and log an E line instead of the refusal.
        EXPECT_EQ(count("[ws.decrypt] E "), 0);
    }
    // A refused first frame leaves no session row behind, although its content was decrypted in
    // order to be judged.
    EXPECT_EQ(countRows(*bob.db, "sessions"), 0);

    // The sender's next message still opens, and so does a later one after it.
    for (const char* text : {"next", "after"}) {
        // Alice's side has moved on since the refused frame, so Bob has to open messages from a
        // session whose first frame he never accepted.
        const Envelope out = atBob(sealed(chatMessage(text)));
        EXPECT_EQ(out.payload["message"]["body"]["fragments"][0]["text"], text);
    }
}

TEST_F(DecryptPipelineTest, UndecryptableCopiesGiveTheFailedPlaceholderAndAnError)
{
    struct Case {
        const char* name;
        std::function<CiphertextFragmentWire()> make;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"tampered ciphertext",
         [&] {
             CiphertextFragmentWire f = sealFor(QByteArray::fromStdString(chatMessage("x").dump()), bobBundle, "u-bob");
             QByteArray bytes = QByteArray::fromBase64(f.ciphertext.toLatin1());
             // One bit is flipped in the decoded bytes and the result encoded again, so it is
             // still valid base64 and the fault is found by the decryption.
             bytes[0] = char(bytes[0] ^ 1);
             f.ciphertext = QString::fromLatin1(bytes.toBase64());
             return f;
         },
         "E decrypt error"},
        {"message copy without a session",
         [&] {
             CiphertextFragmentWire f = sealFor("{}", bobBundle, "u-bob");
             // Without its key agreement data and with the type "msg", the copy claims a session
             // that Bob does not have. This is the one case logged as "decrypt failed"; the others
             // read "decrypt error".
             f.type = "msg";
             f.x3dh.reset();
             return f;
         },
         "E decrypt failed"},
        {"plaintext is a list", [&] { return sealFor("[1,2]", bobBundle, "u-bob"); }, "E decrypt error"},
        {"plaintext is not UTF-8", [&] { return sealFor("\xff\xfe{}", bobBundle, "u-bob"); }, "E decrypt error"},
        {"plaintext nests too deep",
         [&] {
             // 8100 arrays inside one another: valid JSON that decrypts properly but must be
             // turned down for its depth and not exhaust the stack.
             const std::string deep = "{\"message_id\":\"m1\",\"x\":" + std::string(8100, '[') + std::string(8100, ']') + "}";
             return sealFor(QByteArray::fromStdString(deep), bobBundle, "u-bob");
         },
         "E decrypt error"},
        {"signed prekey id wider than 32 bits",
         [&] {
             CiphertextFragmentWire f = sealFor("{}", bobBundle, "u-bob");
             // For example, id 5 becomes 4294967301, whose low 32 bits are again 5, so a narrowing
             // conversion would find a real key and hide the change.
             f.x3dh->usedSpkId += int64_t(1) << 32; // would wrap onto the real id
             return f;
         },
         "E decrypt error"},
        {"ciphertext not base64",
         [&] {
             CiphertextFragmentWire f = sealFor("{}", bobBundle, "u-bob");
             f.ciphertext = "***";
             return f;
         },
         "E decrypt error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh session so that an earlier case cannot explain a failure.
        runTask(bob.db->execute("DELETE FROM sessions"));
        // Both sides must forget: if Alice kept her session she would go on using it and Bob could
        // not follow.
        runTask(alice.db->execute("DELETE FROM sessions"));
        // The lambdas capture the fixture, so c.make() below seals for this new bundle and not for
        // the one from the start of the test.
        bobBundle = bob.publish();
        lines.clear();
        const Envelope out = atBob(frame({{"message_id", "m1"}, {"body", "🔒"}}, {c.make()}));
        // The visible fields survive and only the body is replaced, with no mark added.
        EXPECT_EQ(out.payload, (Json{{"message_id", "m1"}, {"body", decryptFailedPlaceholderBody().toStdString()}}));
        EXPECT_EQ(count("[ws.decrypt]" + std::string(" ") + c.log), 1);
    }
}

TEST_F(DecryptPipelineTest, AMarkThatArrivesWithTheFrameIsNeverKept)
{
    // The first key is the mark the pipeline itself sets after opening a copy. Kept from outside,
    // it would make a plaintext frame look as if it had been encrypted.
    const Json forged = {{"e2ee_encrypted", true}, {"kind", "member_removed"}};
    CiphertextFragmentWire tampered = sealFor("{}", bobBundle, "u-bob");
    tampered.ciphertext = "***";
    struct Case {
        const char* name;
        Envelope in;
        std::string body; // empty: the body stays as it came
    };
    Json plainMessage = chatMessage("plain");
    plainMessage["_metadata"] = forged;
    Envelope plain = frame(plainMessage, {});
    // With the field absent this is an ordinary plaintext message, which passes apart from losing
    // its mark.
    plain.ciphertextFragments.reset();
    Envelope historyTransit = frame({{"kind", "history_sync_message"}, {"_metadata", forged}}, {tampered});
    historyTransit.event = "history.transit";
    const std::vector<Case> cases = {
        {"plaintext direct message", plain, ""},
        {"ciphertext that does not open", frame({{"message_id", "m1"}, {"_metadata", forged}}, {tampered}),
         decryptFailedPlaceholderBody().toStdString()},
        {"history transit that does not open", historyTransit, decryptFailedPlaceholderBody().toStdString()},
        {"signed out", frame({{"message_id", "m1"}, {"_metadata", forged}}, {tampered}),
         decryptFailedPlaceholderBody().toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case is recognised by its name, so renaming it in the table would make it run with
        // Bob's manager.
        const bool signedOut = std::string(c.name) == "signed out";
        const Envelope out = runTask(DecryptPipeline::transform(c.in, signedOut ? nullptr : bob.manager.get(), "d-bob"));
        EXPECT_FALSE(out.payload.contains("_metadata"));
        // An empty expected body stands for the case that passes: its message must be the one that
        // came in.
        if (!c.body.empty()) EXPECT_EQ(out.payload["body"], c.body);
        else EXPECT_EQ(out.payload["message"], c.in.payload["message"]);
    }

    // Items of an offline batch that the pipeline does not open lose their mark as well.
    Envelope batch;
    batch.event = "offline.batch";
    // One plaintext message and one event the pipeline has no other business with; both must be
    // cleared of their marks.
    batch.payload = {{"items", {plain.toJson(), Json{{"event", "message.edit"}, {"payload", {{"_metadata", forged}}}}}}};
    // Goes through stage(), which gets the device id from a callback and accepts a batch as well
    // as a single frame.
    const Envelope out = runTask(DecryptPipeline::stage([] { return QStringLiteral("d-bob"); })(batch, bob.manager.get()));
    for (const Json& item : out.payload["items"]) EXPECT_FALSE(item["payload"].contains("_metadata")) << item.dump();
}

TEST_F(DecryptPipelineTest, PlaceholdersFollowTheLanguageActiveAtTheFrame)
{
    const Envelope english = atBob(frame({}, {}));
    // The active locale is shared by the process and read when a frame is transformed, so the same
    // input now gives Spanish text.
    setActiveAppLocale(AppLocale::fromTag(u"es"));
    const Envelope spanish = atBob(frame({}, {}));
    // Set back before the checks, since other tests compare against the English texts.
    setActiveAppLocale(AppLocale::fromTag(u"en"));
    EXPECT_EQ(spanish.payload["body"], lookupAppLocalizations(AppLocale::fromTag(u"es")).decryptSyncPending().toStdString());
    EXPECT_NE(spanish.payload["body"], english.payload["body"]);
    EXPECT_EQ(english.payload["body"], "⏳ Syncing — encrypted messages will appear shortly");
}

TEST_F(DecryptPipelineTest, OfflineBatchItemsAreDecryptedInListOrder)
{
    Json items = Json::array();
    for (const char* text : {"one", "two", "three"}) {
        Json inner = chatMessage(text);
        inner["message_id"] = std::string("m-") + text;
        items.push_back(sealed(inner, {{"message_id", std::string("m-") + text}}).toJson());
        // Puts an unrelated event between encrypted items. The list becomes: 0 "one", 1 the ack, 2
        // "two", 3 "three", then 4 the plain frame and 5 the stripped one.
        if (std::string(text) == "one") items.push_back(Json{{"event", "message.ack"}, {"payload", {{"n", 1}}}});
    }
    // Plain chat frames among them: one passes as it came, one stripped of its body is marked.
    const Json plain{{"version", "2"}, {"event", "message.send"}, {"emitted_at", 1}, {"chat_id", "c1"},
                     {"payload", chatMessage("plain")}};
    Json stripped = plain;
    stripped["payload"] = {{"message", {{"body", Json::object()}}}};
    items.push_back(plain);
    items.push_back(stripped);
    Envelope batch;
    batch.event = "offline.batch";
    batch.payload = {{"batch_id", 7}, {"items", items}, {"remaining", 0}};
    const auto stage = DecryptPipeline::stage([] { return QStringLiteral("d-bob"); });
    const Envelope out = runTask(stage(batch, bob.manager.get()));
    const Json& got = out.payload["items"];
    // Items are replaced in place: none is removed or moved, so the indices used below match the
    // input.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[1], items[1]); // not an encrypted message frame
    EXPECT_EQ(got[4], plain);
    EXPECT_EQ(got[5]["payload"]["_metadata"], (Json{{"kind", "encrypted_unsupported"}}));
    EXPECT_EQ(got[5]["payload"]["body"], encryptedUnsupportedPlaceholderBody().toStdString());
    // Pairs of list index and text; index 1 is left out because the ack sits there.
    const std::vector<std::pair<int, std::string>> expected = {{0, "one"}, {2, "two"}, {3, "three"}};
    for (const auto& [i, text] : expected) {
        EXPECT_EQ(got[i]["payload"]["message"]["body"]["fragments"][0]["text"], text);
        EXPECT_EQ(got[i]["payload"]["_metadata"]["e2ee_encrypted"], true);
        // A decrypted item is still a complete envelope that can be parsed, with its origin device
        // intact.
        EXPECT_EQ(Envelope::fromJson(got[i]).originDeviceId, "d-alice");
    }
    // Fields of the batch other than its items are carried over.
    EXPECT_EQ(out.payload["batch_id"], 7);
}
