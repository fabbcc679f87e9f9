// Outgoing encrypted frames: one copy per device of the peer and per other device of the user,
// the placeholder the service sees, the fallbacks to plain form, history transit, and the
// short wait for a builder after sign-in. Against the fake service's key routes.

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/envelope/decrypt_pipeline.h"
#include "app/core/crypto/envelope/encrypted_envelope_builder.h"
#include "app/core/crypto/registry/key_requests.h"
#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/crypto/key_service_fixture.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Members are built in declaration order, so the clock is in place before the service and devices,
// and builder can take the HTTP client and manager of alice1, which must outlive it. Each test
// starts with nothing published and no sessions.
class EnvelopeBuilderTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScopedClock useClock{clock};
    FakeChatService fake;
    FakeKeyDirectory keys{fake};
    TempDir dir;
    ServiceDevice alice1{fake, keys, dir.path(), "u-alice", "d-a1"};
    ServiceDevice alice2{fake, keys, dir.path(), "u-alice", "d-a2"};
    ServiceDevice bob1{fake, keys, dir.path(), "u-bob", "d-b1"};
    ServiceDevice bob2{fake, keys, dir.path(), "u-bob", "d-b2"};
    EncryptedEnvelopeBuilder builder{alice1.http(), *alice1.device.manager, "u-alice", "d-a1"};
    std::vector<std::string> lines;
    PrintHook previous;

    void SetUp() override
    {
        // The hook captures this fixture, so TearDown must put the previous one back before the
        // fixture is destroyed.
        previous = setPrintHook([this](const std::string& l) { lines.push_back(l); });
    }
    void TearDown() override { setPrintHook(previous); }

    // Chat, time, peer and trace id are fixed, so tests vary only the payload and the published
    // devices. An empty result means no encrypted envelope was made.
    std::optional<Envelope> build(const Json& payload)
    {
        return runTask(builder.build("c-ab", 1234, payload, "u-bob", "trace-1"));
    }
    // Dereferences the optional fragments, so call it only on an envelope that has them. The order
    // is kept, since tests check it.
    static std::vector<QString> devicesOf(const Envelope& e)
    {
        std::vector<QString> out;
        for (const auto& f : *e.ciphertextFragments) out.push_back(f.deviceId);
        return out;
    }
    // What the device gets out of its decrypt stage once the service has relayed the frame.
    static Envelope receivedBy(ServiceDevice& d, Envelope e)
    {
        // build() leaves origin and sender unset, so they are filled in here as the relay would do
        // it. The envelope is taken by value, and one build can be opened by several devices in
        // turn.
        e.originDeviceId = "d-a1";
        e.sender = Sender{"u-alice", "user", std::nullopt};
        return runTask(DecryptPipeline::transform(std::move(e), d.device.manager.get(), d.deviceId()));
    }
    bool logged(const std::string& part) const
    {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Makes the directory's copy of a device's signed prekey fail verification.
    void breakSignature(const QString& user, const QString& device)
    {
        for (const auto& d : keys.devices()) {
            if (d.userId != user || d.deviceId != device) continue;
            // The directory's entry is changed in place. 64 zero bytes have the length of an
            // Ed25519 signature, so it is verification that fails and not a length check. Call
            // this before the builder fetches the bundle, because fetched bundles are cached.
            auto& spk = const_cast<Json&>(d.signedPrekey);
            spk["signature"] = b64Of(QByteArray(64, '\0'));
        }
    }
    static std::string b64Of(const QByteArray& b) { return b.toBase64().toStdString(); }
};

const Json kPayload{{"message_id", "msg-1"},
                    {"client_msg_id", "cm-1"},
                    {"message_mode", "normal"},
                    {"message", {{"body", {{"fragments", {{{"kind", "text"}, {"text", "hi bob"}}}}}}}}};

} // namespace

TEST_F(EnvelopeBuilderTest, APeerWithoutDevicesGivesNoEnvelopeAndNoOwnFetch)
{
    // A published own device makes the request count meaningful: a fetch for u-alice would show up
    // as a second request. The single one for u-bob shows that the peer is looked up first and
    // ends the build when it has no devices.
    alice2.publish();
    EXPECT_FALSE(build(kPayload));
    EXPECT_EQ(fake.requests("GET", "/v1/users/*/keys/bundle").size(), 1u);
    EXPECT_EQ(fake.lastRequest("GET", "/v1/users/*/keys/bundle").path, "/v1/users/u-bob/keys/bundle");
    EXPECT_TRUE(lines.empty());
}

TEST_F(EnvelopeBuilderTest, OneCopyPerPeerDeviceThenPerOtherOwnDevice)
{
    for (ServiceDevice* d : {&alice1, &alice2, &bob1, &bob2}) d->publish();
    const std::optional<Envelope> e = build(kPayload);
    ASSERT_TRUE(e);
    EXPECT_EQ(devicesOf(*e), (std::vector<QString>{"d-b1", "d-b2", "d-a2"})); // never d-a1 itself
    EXPECT_EQ(e->event, "message.send");
    EXPECT_EQ(e->version, "2");
    EXPECT_EQ(e->traceId, "trace-1");
    EXPECT_EQ(e->emittedAt, 1234);
    EXPECT_EQ(e->chatId, "c-ab");
    // Sender, origin and the other routing fields stay empty in a built message.
    EXPECT_FALSE(e->sender || e->to || e->chatType || e->originDeviceId || e->targetDeviceId || e->seq);
    // Comparing the dumped text checks key order as well as values: client_msg_id comes first
    // here, although kPayload lists message_id first. The readable text "hi bob" must not appear
    // in this part.
    EXPECT_EQ(e->payload.dump(), Json({{"client_msg_id", "cm-1"},
                                       {"message_id", "msg-1"},
                                       {"kind", "text"},
                                       {"body", "🔒 Encrypted message · This device can't display it"}})
                                     .dump());
    // No session with d-b1 exists yet, so its first copy has to carry the session setup.
    EXPECT_EQ((*e->ciphertextFragments)[0].type, "prekey");

    for (ServiceDevice* d : {&bob1, &bob2, &alice2}) {
        SCOPED_TRACE(d->deviceId().toStdString());
        // Each device finds its own fragment and gets the full original payload back, with only
        // the _metadata mark added.
        Json expected = kPayload;
        expected["_metadata"] = {{"e2ee_encrypted", true}};
        EXPECT_EQ(receivedBy(*d, *e).payload, expected);
    }

    // A payload without ids gives a placeholder of kind and body only.
    const std::optional<Envelope> bare = build({{"message", kPayload["message"]}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->payload.size(), 2u);
    // Json keeps insertion order; a sorted object would have "body" first.
    EXPECT_EQ(bare->payload.begin().key(), "kind");
}

TEST_F(EnvelopeBuilderTest, FailingDevicesAreSkippedAndNoPeerCopyFailsTheBuild)
{
    for (ServiceDevice* d : {&alice2, &bob1, &bob2}) d->publish();
    breakSignature("u-bob", "d-b2");
    std::optional<Envelope> e = build(kPayload);
    ASSERT_TRUE(e);
    // d-b2 drops out without disturbing the order of the others: peer devices first, then own
    // ones.
    EXPECT_EQ(devicesOf(*e), (std::vector<QString>{"d-b1", "d-a2"}));
    EXPECT_TRUE(logged("[crypto.envelope_builder] W peer bundle encrypt skipped peer=u-bob device=d-b2 "
                       "err=BundleSignatureInvalid"));

    // Own devices alone never make an envelope, and a peer with keys never gets plaintext.
    builder.bundles().invalidateAll();
    // Now d-b2 with its broken signature is the peer's only device, hence bundles=1 in the log.
    // The cache was dropped first, as the next build could otherwise still use the bundle of d-b1.
    // alice2 remains usable, yet the build throws.
    keys.removeDevice("u-bob", "d-b1");
    lines.clear();
    EXPECT_THROW(build(kPayload), EncryptionUnavailable);
    EXPECT_TRUE(logged("all peer bundles failed encryption peer=u-bob bundles=1 — nothing sent"));

    // A broken new own device is skipped; the peer still gets its copy.
    builder.bundles().invalidateAll();
    bob1.publish();
    ServiceDevice alice3{fake, keys, dir.path(), "u-alice", "d-a3"};
    alice3.publish();
    breakSignature("u-alice", "d-a3");
    lines.clear();
    e = build(kPayload);
    ASSERT_TRUE(e);
    // Both broken devices are missing, d-b2 from the peer's side and d-a3 from the user's own.
    EXPECT_EQ(devicesOf(*e), (std::vector<QString>{"d-b1", "d-a2"}));
    EXPECT_TRUE(logged("self-sibling bundle encrypt skipped device=d-a3 err=BundleSignatureInvalid"));
}

TEST_F(EnvelopeBuilderTest, APeerDeviceWithOtherKeysThanFirstSeenFailsAsAKeyChange)
{
    bob1.publish();
    // This first build records the keys of d-b1 as the ones first seen.
    ASSERT_TRUE(build(kPayload));
    // The device's keys are replaced under the same ids, and a new session is needed.
    keys.removeDevice("u-bob", "d-b1");
    // Database paths are made from directory and device id, so a second d-b1 in the same directory
    // would open bob1's database instead of getting keys of its own.
    TempDir elsewhere;
    ServiceDevice impostor{fake, keys, elsewhere.path(), "u-bob", "d-b1"};
    impostor.publish();
    builder.bundles().invalidateAll();
    // Only the sessions go; the record of first-seen keys stays, and the new bundle is compared
    // with it.
    runTask(alice1.device.db->execute("DELETE FROM sessions"));
    try {
        // With d-b1 as the only peer device, the changed key surfaces as PeerKeyChanged naming
        // user and device, so a caller can tell it from keys that merely failed to encrypt.
        build(kPayload);
        FAIL() << "built";
    } catch (const PeerKeyChanged& e) {
        EXPECT_EQ(e.userId(), "u-bob");
        EXPECT_EQ(e.deviceId(), "d-b1");
    }
}

TEST_F(EnvelopeBuilderTest, BundleFetchFailuresFailTheBuild)
{
    // A failed fetch must not look like a peer without devices: that gives an empty result, while
    // this throws.
    fake.rest("GET", "/users/u-bob/keys/bundle").reply(FakeResponse::error(40001, "x"));
    EXPECT_THROW(build(kPayload), KeyServiceError);
}

TEST_F(EnvelopeBuilderTest, HistoryTransitEncryptedForOneOwnDeviceOrPlain)
{
    alice2.publish();
    // Only alice2 has published for this user, so the first bundle is that of d-a2.
    const PrekeyBundle target = runTask(builder.bundles().fetch("u-alice")).front();
    const Json history{{"message_id", "old-1"}, {"chat_id", "c-other"}, {"sender_id", "u-bob"}, {"text", "earlier"}};
    // Unlike build(), history transit takes no time argument. Moving the clock shows that
    // emittedAt is read at the call.
    clock.advance(5'000);
    const Envelope e = runTask(builder.buildHistoryTransit(history, target));
    EXPECT_EQ(e.event, "history.transit");
    EXPECT_EQ(e.emittedAt, clock.nowMs());
    EXPECT_EQ(e.originDeviceId, "d-a1");
    EXPECT_EQ(e.targetDeviceId, "d-a2");
    EXPECT_EQ(e.sender, (Sender{"u-alice", "user", std::nullopt}));
    // There is no placeholder here; the payload is an empty object and the history travels only in
    // the fragment.
    EXPECT_EQ(e.payload, Json::object());
    EXPECT_EQ(devicesOf(e), (std::vector<QString>{"d-a2"}));
    // The transferred message names its own chat and sender; that is not a mismatch here.
    Json expected = history;
    expected["_metadata"] = {{"e2ee_encrypted", true}};
    EXPECT_EQ(receivedBy(alice2, e).payload, expected);

    // The plain form needs no builder, so origin and user are passed in. It carries the history as
    // the payload itself.
    const Envelope plain = buildPlaintextHistoryTransit(history, "d-a1", "u-alice", "d-a2");
    EXPECT_EQ(plain.payload, history);
    EXPECT_FALSE(plain.ciphertextFragments);
    EXPECT_EQ(plain.targetDeviceId, "d-a2");
    EXPECT_EQ(plain.sender->id, "u-alice");
}

TEST_F(EnvelopeBuilderTest, WaitingForTheBuilderAsksEvery50MsFor800Ms)
{
    // The builder is a fixture member, so the shared pointer gets a deleter that does nothing.
    auto shared = std::shared_ptr<EncryptedEnvelopeBuilder>(&builder, [](EncryptedEnvelopeBuilder*) {});
    const int64_t start = clock.nowMs();
    int asked = 0;
    PendingCall<std::shared_ptr<EncryptedEnvelopeBuilder>> late(waitForEncryptedBuilder([&] {
        ++asked;
        return clock.nowMs() - start >= 120 ? shared : nullptr;
    }));
    // The asks at 0, 50 and 100 ms get null. The one at 150 ms is the first past 120 and gets the
    // builder, which makes four asks.
    for (int i = 0; i < 3 && !late.done(); ++i) clock.advance(50);
    ASSERT_TRUE(late.wait());
    EXPECT_EQ(late.value(), shared);
    EXPECT_EQ(clock.nowMs() - start, 150);
    EXPECT_EQ(asked, 4);

    // Without a builder the wait ends at 800 ms with null and no exception. The 2000 ms bound only
    // keeps the loop from running forever if the wait never ended.
    const int64_t second = clock.nowMs();
    PendingCall<std::shared_ptr<EncryptedEnvelopeBuilder>> never(
        waitForEncryptedBuilder([] { return std::shared_ptr<EncryptedEnvelopeBuilder>(); }));
    while (!never.done() && clock.nowMs() - second < 2'000) clock.advance(50);
    ASSERT_TRUE(never.wait());
    EXPECT_EQ(never.value(), nullptr);
    EXPECT_EQ(clock.nowMs() - second, 800);
}
