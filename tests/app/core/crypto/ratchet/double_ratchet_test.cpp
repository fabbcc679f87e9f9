// The double ratchet between two states: order, gaps, alternation, header authentication and
// the bound on skipped keys.

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/ratchet/ratchet_decryptor.h"
#include "app/core/crypto/ratchet/ratchet_encryptor.h"
#include "platform/json/json.h"
#include "tests/app/core/crypto/ratchet_pair_fixture.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Plays both ends of a conversation and checks the saved form of its state. The encryptor and
// decryptor return a new state instead of changing the one they get, and two helpers write it
// back, so a test can hold messages back, reorder them or edit their headers in between. Alice has
// to send first: she starts with Bob's public ratchet key, while Bob knows no ratchet key of hers
// until a header brings it. Message keys that are passed over come back to the caller, who must
// keep them to open late messages.
struct Sealed {
    RatchetHeaderBytes header;
    QByteArray ciphertext;
};

// Sends `text` from `from`, advancing its state.
Sealed send(RatchetState& from, const QByteArray& text)
{
    RatchetEncryptResult r = RatchetEncryptor::encrypt(text, from);
    // Without this the next call would start from the old state and the message counter would not
    // move on.
    from = r.state;
    return {r.header, r.ciphertext};
}

// Decrypts and then stores the new state. When decryption throws, the assignment is not reached
// and `to` stays as it was, which the tests of refused messages rely on. Keys passed over are
// appended to `skipped` if the caller gave a list, and dropped otherwise.
QByteArray receive(RatchetState& to, const Sealed& m, QList<SkippedKeyEntry>* skipped = nullptr)
{
    RatchetDecryptResult r = RatchetDecryptor::decrypt(m.ciphertext, m.header, to);
    to = r.state;
    if (skipped) *skipped += r.skipped;
    return r.plaintext;
}

TEST(RatchetHeaderBytes, CompactJsonInFixedOrder)
{
    // The three bytes 1, 2, 3 become "AQID" in base64. Member order and the absence of spaces
    // matter because the header is authenticated along with the ciphertext, so both sides must
    // form identical bytes.
    EXPECT_EQ((RatchetHeaderBytes{QByteArray("\x01\x02\x03", 3), 4, 12}.asBytes()),
              QByteArray(R"({"dh":"AQID","pn":4,"n":12})"));
}

TEST(DoubleRatchet, FirstSendStartsAFreshChain)
{
    RatchetPair p;
    const RatchetState before = p.alice;
    const Sealed m = send(p.alice, "hello");
    EXPECT_EQ(m.header.pn, 0);
    EXPECT_EQ(m.header.n, 0);
    // Alice's state starts without a ratchet key of her own, so the first send has to generate
    // one. The header carries that new key, not her long-term identity key.
    EXPECT_NE(m.header.ratchetKey, p.aliceIdentity.publicKey);
    EXPECT_EQ(m.header.ratchetKey, p.alice.ownRatchetPublicKey);
    EXPECT_TRUE(before.ownRatchetPrivateKey.isEmpty()); // input copied, never changed
    EXPECT_EQ(receive(p.bob, m), "hello");
}

TEST(DoubleRatchet, AlternatingSendersAcrossSeveralRatchetSteps)
{
    RatchetPair p;
    // Alice sends three messages and Bob one in each round, so every change of direction makes
    // both sides step their ratchet. The texts differ throughout: round 2, message 1 is "a21".
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) {
            const QByteArray text = "a" + QByteArray::number(round * 10 + i);
            ASSERT_EQ(receive(p.bob, send(p.alice, text)), text);
        }
        // Key and count are taken before the reply because sending it replaces both. The new
        // header's `pn` is the length of Bob's previous sending chain: 0 in the first round, 1 in
        // the later ones.
        const QByteArray ownKeyBefore = p.bob.ownRatchetPublicKey;
        const int64_t sentBefore = p.bob.sendingCount;
        const Sealed reply = send(p.bob, "b" + QByteArray::number(round));
        EXPECT_NE(reply.header.ratchetKey, ownKeyBefore); // new own ratchet key after a received step
        EXPECT_EQ(reply.header.pn, sentBefore);
        ASSERT_EQ(receive(p.alice, reply), "b" + QByteArray::number(round));
    }
}

TEST(DoubleRatchet, GapsWithinAChainComeBackAsSkippedKeys)
{
    RatchetPair p;
    // With m0 read, Bob has a receiving chain and expects index 1, so the gap below lies within
    // one chain and not at its start.
    ASSERT_EQ(receive(p.bob, send(p.alice, "m0")), "m0");
    const Sealed m1 = send(p.alice, "m1");
    const Sealed m2 = send(p.alice, "m2");
    const Sealed m3 = send(p.alice, "m3");
    const Sealed m4 = send(p.alice, "m4");

    QList<SkippedKeyEntry> skipped;
    // Jumping from expected index 1 to 4 passes over 1, 2 and 3, and their keys are derived on the
    // way. The chain only runs forward, so they could not be derived from the new state later.
    EXPECT_EQ(receive(p.bob, m4, &skipped), "m4");
    ASSERT_EQ(skipped.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(skipped[i].messageIndex, i + 1);
        // The sender's ratchet key together with the index identifies a kept key; the index alone
        // repeats in every chain.
        EXPECT_EQ(skipped[i].chainKeyId, m1.header.ratchetKey);
    }
    // Entry 1 holds the key for index 2. Opening m2 before m1 shows that kept keys do not depend
    // on each other's order.
    EXPECT_EQ(RatchetDecryptor::decryptUsingSkippedKey(m2.ciphertext, m2.header, skipped[1].messageKey, p.bob).plaintext,
              "m2");
    const auto viaKey = RatchetDecryptor::decryptUsingSkippedKey(m1.ciphertext, m1.header, skipped[0].messageKey, p.bob);
    EXPECT_EQ(viaKey.plaintext, "m1");
    // A kept key opens its message without moving the ratchet, which had already gone past it.
    EXPECT_EQ(viaKey.state, p.bob);
    EXPECT_TRUE(viaKey.skipped.isEmpty());
    // The key of index 1 does not fit the message of index 3, so a wrong lookup ends in a tag
    // mismatch and not in garbled text.
    EXPECT_THROW(RatchetDecryptor::decryptUsingSkippedKey(m3.ciphertext, m3.header, skipped[0].messageKey, p.bob),
                 AeadTagMismatch);

    QList<SkippedKeyEntry> none;
    // Bob now expects index 5, so m5 leaves no gap and the three earlier keys are not reported a
    // second time.
    EXPECT_EQ(receive(p.bob, send(p.alice, "m5"), &none), "m5");
    EXPECT_TRUE(none.isEmpty());
}

// The tail of the previous receiving chain is kept when the peer's ratchet key changes.
TEST(DoubleRatchet, LateMessagesOfAnEarlierChainUseKeysFromTheRatchetStep)
{
    RatchetPair p;
    ASSERT_EQ(receive(p.bob, send(p.alice, "a0")), "a0");
    // Index 1 of Alice's first chain, held back while the conversation moves on.
    const Sealed late = send(p.alice, "a1");
    // Bob's reply brings a new ratchet key, which makes Alice's next send begin a new chain.
    ASSERT_EQ(receive(p.alice, send(p.bob, "b0")), "b0");
    const Sealed next = send(p.alice, "c0");
    // Alice sent a0 and a1 on the old chain, hence 2. This count is how Bob learns where that
    // chain ended.
    EXPECT_EQ(next.header.pn, 2);

    QList<SkippedKeyEntry> skipped;
    // Bob has read one of those two messages, so before leaving the old chain he derives the one
    // missing key, index 1. The new message has index 0 in its own chain and adds no key.
    EXPECT_EQ(receive(p.bob, next, &skipped), "c0");
    ASSERT_EQ(skipped.size(), 1);
    EXPECT_EQ(skipped[0].chainKeyId, late.header.ratchetKey);
    EXPECT_EQ(skipped[0].messageIndex, 1);
    EXPECT_EQ(RatchetDecryptor::decryptUsingSkippedKey(late.ciphertext, late.header, skipped[0].messageKey, p.bob)
                  .plaintext,
              "a1");
}

TEST(DoubleRatchet, ChangedHeaderFailsAuthentication)
{
    RatchetPair p;
    const Sealed m = send(p.alice, "hi");
    Sealed badKey = m;
    // Each copy differs from the genuine message in one header field and keeps the ciphertext. For
    // `pn` this shows that the field itself is authenticated.
    badKey.header.ratchetKey[0] = char(badKey.header.ratchetKey[0] ^ 1);
    Sealed badPn = m;
    badPn.header.pn = 1;
    Sealed badN = m;
    badN.header.n = 1;
    for (const Sealed* bad : {&badKey, &badPn, &badN}) {
        // A fresh copy per attempt keeps the attempts apart, and the original state must still
        // open the genuine message afterwards.
        RatchetState bob = p.bob;
        EXPECT_THROW(receive(bob, *bad), AeadTagMismatch);
    }
    EXPECT_EQ(receive(p.bob, m), "hi");
}

TEST(DoubleRatchet, RefusesHeadersThatSkipMoreThanTheBound)
{
    RatchetPair p;
    ASSERT_EQ(receive(p.bob, send(p.alice, "first")), "first");
    Sealed far = send(p.alice, "far");
    // Bob expects index 1, so this index would pass over kMaxSkipPerChain + 1 keys, one more than
    // allowed. The refusal is a DecryptFailed, not the tag mismatch seen at the bound.
    far.header.n = 1 + RatchetDecryptor::kMaxSkipPerChain + 1;
    EXPECT_THROW(receive(p.bob, far), DecryptFailed);

    // A new chain whose pn leaves too long a tail of the old one.
    RatchetPair q;
    ASSERT_EQ(receive(q.bob, send(q.alice, "a")), "a");
    Sealed reply = send(q.bob, "b");
    ASSERT_EQ(receive(q.alice, reply), "b");
    Sealed next = send(q.alice, "c");
    // Bob has read one message of the old chain, so this count claims that kMaxSkipPerChain + 1
    // more were sent on it. The bound holds for the old chain's tail as well as for gaps in the
    // current one.
    next.header.pn = 1 + RatchetDecryptor::kMaxSkipPerChain + 1;
    EXPECT_THROW(receive(q.bob, next), DecryptFailed);

    // Exactly at the bound the keys are derived and the tag decides.
    Sealed atBound = send(p.alice, "at bound");
    // The refused message left Bob's state alone, so he still expects index 1 and this index
    // passes over exactly kMaxSkipPerChain keys. The edited header then fails the tag.
    atBound.header.n = 1 + RatchetDecryptor::kMaxSkipPerChain;
    EXPECT_THROW(receive(p.bob, atBound), AeadTagMismatch);
}

TEST(RatchetState, SerializeRoundTripsAndLeavesOutAbsentBootstrap)
{
    RatchetPair p;
    send(p.alice, "one");
    // The default state has empty keys and zero counters and must survive the round trip too. An
    // absent bootstrap is left out as a member, not written as null.
    for (RatchetState s : {p.alice, p.bob, RatchetState{}}) {
        EXPECT_EQ(RatchetState::deserialize(s.serialize()), s);
        EXPECT_EQ(Json::parse(s.serialize().toStdString()).contains("cached_x3dh"), false);
    }
    RatchetState cached = p.alice;
    cached.cachedX3dh = R"({"sender_identity_key":"x"})";
    cached.sentSincePrekey = 3;
    EXPECT_EQ(RatchetState::deserialize(cached.serialize()), cached);
    const Json j = Json::parse(cached.serialize().toStdString());
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    // Pins the member order as well as the names. No bootstrap key is set here, so no member for
    // it appears.
    EXPECT_EQ(keys, (std::vector<std::string>{"state_version", "dh_send_priv", "dh_send_pub", "peer_dh", "root_key",
                                              "sending_chain", "sending_n", "receiving_chain", "receiving_n",
                                              "previous_sending_n", "ad", "num_sent_since_prekey", "cached_x3dh"}));
    EXPECT_EQ(j["dh_send_priv"], p.alice.ownRatchetPrivateKey.toBase64().toStdString());
    // Alice has sent but not received, so her receiving chain key is empty and is written as an
    // empty string.
    EXPECT_EQ(j["receiving_chain"], "");
}

// Rows written by earlier versions were the JSON library's print of the same members: the
// stored bytes must not change, escapes of the bootstrap text included.
TEST(RatchetState, SerializeWritesTheBytesOfTheJsonLibrarysPrint)
{
    // Builds the reference text: the same members added in the same order and printed by the JSON
    // library. Serialization is compared with it byte for byte, so a new, renamed or moved member
    // must be changed here as well. The two optional members come last and only when set.
    const auto libraryPrint = [](const RatchetState& s) {
        const auto b = [](const QByteArray& bytes) { return bytes.toBase64().toStdString(); };
        Json j;
        j["state_version"] = 1;
        j["dh_send_priv"] = b(s.ownRatchetPrivateKey);
        j["dh_send_pub"] = b(s.ownRatchetPublicKey);
        j["peer_dh"] = b(s.peerRatchetPublicKey);
        j["root_key"] = b(s.rootKey);
        j["sending_chain"] = b(s.sendingChainKey);
        j["sending_n"] = s.sendingCount;
        j["receiving_chain"] = b(s.receivingChainKey);
        j["receiving_n"] = s.receivingCount;
        j["previous_sending_n"] = s.previousSendingCount;
        j["ad"] = b(s.associatedData);
        j["num_sent_since_prekey"] = s.sentSincePrekey;
        if (s.cachedX3dh) j["cached_x3dh"] = s.cachedX3dh->toStdString();
        if (s.bootstrapEphemeralKey) j["bootstrap_ephemeral"] = b(*s.bootstrapEphemeralKey);
        return QByteArray::fromStdString(j.dump());
    };
    RatchetPair p;
    send(p.alice, "one");
    QString controls;
    // JSON requires the characters below 0x20 to be escaped, some of them with short forms such as
    // \n. All 32 are tried, followed by 0x7f, which JSON allows as it is.
    for (char16_t c = 0; c < 0x20; ++c) controls += QChar(c);
    // Covers quotes, backslashes, control characters and text outside ASCII, including a character
    // that takes two UTF-16 units. The last entry sets the bootstrap to an empty text, which is
    // still written as a member, unlike an absent one.
    const QString texts[] = {R"({"sender_identity_key":"a+b/=","used_spk_id":1})", R"(back\slash "quoted")",
                             controls + QChar(0x7f), QStringLiteral("\u00e9t\u00e9 \u2603 \U0001F600"), QString()};
    for (const QString& text : texts) {
        RatchetState s = p.alice;
        s.cachedX3dh = text;
        s.sentSincePrekey = 2;
        EXPECT_EQ(s.serialize(), libraryPrint(s)) << text.toStdString();
        EXPECT_EQ(RatchetState::deserialize(s.serialize()), s);
    }
    // Bytes of 0xfe give "/v7+" in base64, so both characters outside letters and digits occur.
    // The 32 bytes end in padding, while the 63 bytes below divide evenly by 3 and have none. The
    // counters sit at both ends of their type and below zero.
    RatchetState edges = p.bob;
    edges.bootstrapEphemeralKey = QByteArray(32, '\xfe');
    edges.sendingCount = std::numeric_limits<int64_t>::max();
    edges.receivingCount = std::numeric_limits<int64_t>::min();
    edges.previousSendingCount = -1;
    edges.associatedData = QByteArray(63, '\x81');
    EXPECT_EQ(edges.serialize(), libraryPrint(edges));
    EXPECT_EQ(RatchetState{}.serialize(), libraryPrint(RatchetState{}));
}

TEST(RatchetState, DeserializeRejectsOtherVersionsAndMissingMembers)
{
    // Starts from a valid text and damages it step by step, so each failure comes from the one
    // change just made.
    Json j = Json::parse(RatchetState{}.serialize().toStdString());
    j["state_version"] = 2;
    try {
        RatchetState::deserialize(QByteArray::fromStdString(j.dump()));
        FAIL();
    } catch (const RatchetStateError& e) {
        EXPECT_STREQ(e.what(), "unsupported ratchet state_version 2");
    }
    // The version must be valid again, or the checks below would fail on it before reaching the
    // members.
    j["state_version"] = 1;
    j.erase("num_sent_since_prekey");
    // This one member may be missing and then counts as 0; a missing root key is an error.
    EXPECT_EQ(RatchetState::deserialize(QByteArray::fromStdString(j.dump())).sentSincePrekey, 0);
    j.erase("root_key");
    EXPECT_THROW(RatchetState::deserialize(QByteArray::fromStdString(j.dump())), json::JsonTypeError);
    // Valid JSON that is no object is a type error, while text that is no JSON at all is a parse
    // error.
    EXPECT_THROW(RatchetState::deserialize("[1]"), json::JsonTypeError);
    EXPECT_THROW(RatchetState::deserialize("not json"), json::JsonParseError);
}

} // namespace
