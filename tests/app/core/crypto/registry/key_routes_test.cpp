// Publishing and refilling this device's prekeys and fetching other devices' bundles over the
// REST client against the fake service's key routes, on virtual time.

#include "app/core/crypto/base64.h"
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/primitives/ed25519.h"
#include "app/core/crypto/registry/bundle_fetcher.h"
#include "app/core/crypto/registry/key_requests.h"
#include "app/core/crypto/registry/opk_refiller.h"
#include "platform/log/logger.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/crypto/key_service_fixture.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Runs the publisher, the refiller and the bundle fetcher of two devices against an in-process
// chat service. Requests pass through the REST client to a key directory that remembers what was
// published, unless a test sets its own reply for a route. Tests then compare three views: the
// recorded requests, the directory's counts and the device's local key storage. Time is virtual,
// so cache expiry and timeouts happen only when a test advances the clock.
class KeyRoutesTest : public ::testing::Test {
protected:
    VirtualClock clock;
    // Members are built from top to bottom, so the virtual clock is in place before the service
    // and the devices are created.
    ScopedClock useClock{clock};
    FakeChatService fake;
    FakeKeyDirectory keys{fake};
    TempDir dir;
    ServiceDevice alice{fake, keys, dir.path(), "u-alice", "d-alice"};
    ServiceDevice bob{fake, keys, dir.path(), "u-bob", "d-bob"};

    // Key ids uploaded by one publish call, in the order sent. `request` counts the recorded PUTs
    // from 0.
    std::vector<int> publishedIds(std::size_t request) const
    {
        std::vector<int> ids;
        const Json body = fake.requests("PUT", "/v1/devices/me/keys").at(request).json();
        for (const Json& opk : body["onetime_prekeys"]) ids.push_back(opk["key_id"].get<int>());
        return ids;
    }
    // Opens a new pool over the device's storage, so the answer comes from what was stored and not
    // from an object that a publisher or refiller holds.
    QList<int> liveIds(ServiceDevice& d) { return runTask(OneTimePrekey(d.device.storage).liveIds()); }

    // Runs the task and returns the message of the expected exception type E, or "no failure" if
    // the task completes. Other exception types are not caught and fail the test. E is named by
    // the caller, T follows from the task.
    template <typename E, typename T> std::string failureOf(Task<T> task)
    {
        try {
            runTask(std::move(task));
        } catch (const E& e) {
            return e.what();
        }
        return "no failure";
    }
};

// Both ends are included: 1 to 25 gives 25 numbers.
std::vector<int> range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i <= to; ++i) out.push_back(i);
    return out;
}

} // namespace

TEST_F(KeyRoutesTest, PublishesIdentitySignedPrekeyWithItsSigningKeyAndBatchesOf25)
{
    // The result is the running total, not the size of the batch: 25 after the first call and 50
    // after the second.
    EXPECT_EQ(alice.publish(), 25);
    EXPECT_EQ(alice.publish(), 50);
    EXPECT_EQ(publishedIds(0), range(1, 25));
    EXPECT_EQ(publishedIds(1), range(26, 50));

    const Json first = fake.requests("PUT", "/v1/devices/me/keys").at(0).json();
    const Json second = fake.requests("PUT", "/v1/devices/me/keys").at(1).json();
    std::vector<std::string> keysOrder;
    for (auto it = first.begin(); it != first.end(); ++it) keysOrder.push_back(it.key());
    EXPECT_EQ(keysOrder, (std::vector<std::string>{"identity_key", "signed_prekey", "onetime_prekeys"}));
    EXPECT_EQ(first["identity_key"]["algorithm"], "ed25519+x25519");
    EXPECT_EQ(first["signed_prekey"]["key_id"], 1);
    EXPECT_EQ(first["signed_prekey"]["algorithm"], "x25519");
    EXPECT_EQ(first["onetime_prekeys"][0]["algorithm"], "x25519");
    EXPECT_EQ(first["signed_prekey"], second["signed_prekey"]); // never rotated
    EXPECT_EQ(first["identity_key"], second["identity_key"]);

    // Peers verify the signed prekey with the published signing key.
    const QByteArray signingKey = b64::decode(first["identity_key"]["signing_public_key"].get<std::string>());
    // The signature covers the decoded key bytes, so the base64 text has to be decoded before
    // verifying.
    const QByteArray spk = b64::decode(first["signed_prekey"]["public_key"].get<std::string>());
    const QByteArray sig = b64::decode(first["signed_prekey"]["signature"].get<std::string>());
    EXPECT_TRUE(ed25519::verify(spk, sig, signingKey));
    EXPECT_EQ(liveIds(alice).size(), 50);
    EXPECT_EQ(keys.oneTimeCount("u-alice", "d-alice"), 50);
}

TEST_F(KeyRoutesTest, PublishFailuresKeepTheNewKeysLocally)
{
    fake.rest("PUT", "/devices/me/keys").reply(FakeResponse::error(40001, "x"));
    // The third argument is the registration the publisher waits for; here it completes at once.
    PrekeyPublisher publisher(alice.http(), alice.device.storage, []() -> Task<void> { co_return; });
    EXPECT_EQ(failureOf<KeyServiceError>(publisher.publish()), "prekey publish failed: code=40001 msg=x");
    // The 25 keys were stored before the upload and stay there when the service refuses it.
    EXPECT_EQ(liveIds(alice).size(), 25);

    // An answer without a code counts as a failure too, and the message then shows the code as
    // null.
    fake.rest("PUT", "/devices/me/keys").reply(FakeResponse::body({{"msg", "no code"}}));
    EXPECT_EQ(failureOf<KeyServiceError>(publisher.publish()), "prekey publish failed: code=null msg=no code");
    EXPECT_EQ(publishedIds(1), range(26, 50)); // the sequence continues after the lost batch
}

TEST_F(KeyRoutesTest, PublishWaitsForRegistrationAndTouchesNoKeyWhenItFails)
{
    PrekeyPublisher publisher(alice.http(), alice.device.storage, []() -> Task<void> {
        throw std::runtime_error("registration timed out");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the call itself instead of the awaited task.
        co_return;
    });
    EXPECT_EQ(failureOf<std::runtime_error>(publisher.publish()), "registration timed out");
    // No write at all shows that the wait for registration comes before any key is generated.
    EXPECT_TRUE(alice.device.secureStore.writes.isEmpty());
    EXPECT_TRUE(fake.requests("PUT", "/v1/devices/me/keys").empty());
}

TEST_F(KeyRoutesTest, RefillTopsUpTo100)
{
    struct Case {
        int64_t count;
        std::size_t uploaded; // 0: no POST
    };
    // The upload fills the gap up to 100: a count of 37 leads to 63 new keys and 0 to 100. At 100
    // or above nothing is sent, so 137 does not give a negative number.
    for (const Case c : {Case{100, 0}, Case{137, 0}, Case{37, 63}, Case{0, 100}}) {
        SCOPED_TRACE(c.count);
        // Requests add up over the whole test, so they are cleared for the count of POSTs to
        // belong to this case.
        fake.clearRequests();
        fake.rest("GET", "/devices/me/keys/onetime/count").reply(FakeResponse::ok({{"count", c.count}}));
        fake.rest("POST", "/devices/me/keys/onetime").reply(FakeResponse::ok({{"onetime_prekey_count", 100}}));
        // Bob's storage carries over between the cases. The third case starts at id 1 and stores
        // 63 keys, so the fourth has to start at 64.
        const QList<int> before = liveIds(bob);
        OpkRefiller refiller(bob.http(), bob.device.storage);
        runTask(refiller.checkAndRefill());
        const auto posts = fake.requests("POST", "/v1/devices/me/keys/onetime");
        ASSERT_EQ(posts.size(), c.uploaded ? 1u : 0u);
        if (!c.uploaded) continue;
        const Json opks = posts[0].json()["onetime_prekeys"];
        ASSERT_EQ(opks.size(), c.uploaded);
        EXPECT_EQ(opks[0]["key_id"], before.isEmpty() ? 1 : before.back() + 1);
    }
}

TEST_F(KeyRoutesTest, RefillAgainstTheDirectoryAndItsTypeChecks)
{
    alice.publish();
    OpkRefiller refiller(alice.http(), alice.device.storage);
    // The directory holds the 25 published keys, so this adds 75. The second call finds 100 and
    // sends nothing, which leaves a single POST.
    runTask(refiller.checkAndRefill());
    EXPECT_EQ(keys.oneTimeCount("u-alice", "d-alice"), 100);
    runTask(refiller.checkAndRefill());
    EXPECT_EQ(fake.requests("POST", "/v1/devices/me/keys/onetime").size(), 1u);

    // A failure envelope is not read for its code: its missing "data" object fails the read.
    fake.rest("GET", "/devices/me/keys/onetime/count").reply(FakeResponse::error(50000, "down"));
    EXPECT_THROW(runTask(refiller.checkAndRefill()), json::JsonTypeError);

    // An answer nested deeper than any reader accepts is no envelope, also when it comes
    // wrapped in a JSON string.
    const std::string deep = R"({"code":0,"data":{"count":100,"pad":)" + std::string(8100, '[') + std::string(8100, ']') + "}}";
    // The second body is the same text encoded as a JSON string, so the depth limit has to apply
    // to the unwrapped text too. In both forms the body stays plain text, as the error says.
    for (const std::string& body : {deep, Json(deep).dump()}) {
        fake.rest("GET", "/devices/me/keys/onetime/count").reply(FakeResponse::status(200, QByteArray::fromStdString(body)));
        EXPECT_EQ(failureOf<json::JsonTypeError>(refiller.checkAndRefill()),
                  "type error at \"body\": expected object, found text");
    }
}

TEST_F(KeyRoutesTest, FetchesBundlesWithTheSigningKeyAndCachesThemFor90Seconds)
{
    bob.publish();
    BundleFetcher fetcher(alice.http());
    const QList<PrekeyBundle> first = runTask(fetcher.fetch("u-bob"));
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].deviceId, "d-bob");
    ASSERT_TRUE(first[0].signingKey);
    EXPECT_TRUE(ed25519::verify(first[0].signedPrekeyPublicKey, first[0].signedPrekeySignature, *first[0].signingKey));
    ASSERT_TRUE(first[0].oneTimePrekey);
    // The directory hands out a different one-time prekey on each fetch. The id therefore tells a
    // cached answer (still 1) from a new one (2).
    EXPECT_EQ(first[0].oneTimePrekey->keyId, 1);

    // One millisecond before the 90 seconds are over the cached list still answers, and no second
    // request goes out. The next millisecond reaches 90,000 and ends its life.
    clock.advance(89'999);
    EXPECT_EQ(runTask(fetcher.fetch("u-bob"))[0].oneTimePrekey->keyId, 1);
    EXPECT_EQ(fake.requests("GET", "/v1/users/*/keys/bundle").size(), 1u);
    clock.advance(1);
    EXPECT_EQ(runTask(fetcher.fetch("u-bob"))[0].oneTimePrekey->keyId, 2); // fetched again
    EXPECT_EQ(fake.requests("GET", "/v1/users/*/keys/bundle").size(), 2u);

    // No time passes here, so the two further requests can only come from the two invalidations,
    // for one user and for all.
    fetcher.invalidate("u-bob");
    runTask(fetcher.fetch("u-bob"));
    fetcher.invalidateAll();
    runTask(fetcher.fetch("u-bob"));
    EXPECT_EQ(fake.requests("GET", "/v1/users/*/keys/bundle").size(), 4u);
    EXPECT_EQ(fake.lastRequest("GET", "/v1/users/*/keys/bundle").path, "/v1/users/u-bob/keys/bundle");
}

TEST_F(KeyRoutesTest, EmptyListsAreCachedAndFailuresAreNot)
{
    BundleFetcher fetcher(alice.http());
    // A user without devices gives an empty list. It is cached like any other, so the fetch that
    // follows sends no request of its own.
    EXPECT_FALSE(runTask(fetcher.hasAnyBundle("u-nobody")));
    EXPECT_TRUE(runTask(fetcher.fetch("u-nobody")).isEmpty());
    EXPECT_EQ(fake.requests("GET", "/v1/users/*/keys/bundle").size(), 1u);

    fake.rest("GET", "/users/u-bob/keys/bundle").reply(FakeResponse::error(40001, "x"));
    EXPECT_EQ(failureOf<KeyServiceError>(fetcher.fetch("u-bob")), "bundle fetch failed: code=40001 msg=x");
    // The failed fetch left nothing in the cache, so this question goes to the service again and
    // makes the second request.
    EXPECT_FALSE(runTask(fetcher.hasAnyBundle("u-bob")));
    EXPECT_EQ(fake.requests("GET", "/v1/users/u-bob/keys/bundle").size(), 2u);

    struct Case {
        const char* name;
        Json data;
    };
    // Each reply breaks the expected shape one level deeper: the data, the device list, an entry
    // of the list, and the fields of an entry.
    for (const Case& c : {Case{"data not an object", Json::array()}, Case{"devices not a list", {{"devices", 3}}},
                          Case{"device not an object", {{"devices", {1}}}},
                          Case{"bundle incomplete", {{"devices", {{{"device_id", "d"}}}}}}}) {
        fake.rest("GET", "/users/u-bob/keys/bundle").reply(FakeResponse::ok(c.data));
        EXPECT_ANY_THROW(runTask(fetcher.fetch("u-bob"))) << c.name;
        EXPECT_FALSE(runTask(fetcher.hasAnyBundle("u-bob"))) << c.name;
    }
}

TEST_F(KeyRoutesTest, FetchGivesUpAfter15Seconds)
{
    // The reply would come after 60 seconds of virtual time, so at 15 seconds only the client's
    // own limit can end the call.
    fake.rest("GET", "/users/u-bob/keys/bundle").reply(FakeResponse::ok({{"devices", Json::array()}}).after(60'000));
    BundleFetcher fetcher(alice.http());
    // Starts the call without waiting for its result, so the clock can be moved while it is under
    // way.
    PendingCall<QList<PrekeyBundle>> call(fetcher.fetch("u-bob"));
    // The request reached the fake (its reply delay is armed) before time moves.
    ASSERT_TRUE(fake.waitForRequests(1));
    // The client learns the request went out on a later turn of the loop; until then its
    // 10 s connect timeout is still armed and would end the call first.
    const int64_t start = clock.nowMs();
    // While the connect timeout is armed, the next due time is at most 10 seconds away. Once it is
    // gone, the earliest timer left lies 15 seconds ahead. Virtual time stands still during this
    // wait.
    ASSERT_TRUE(spinUntil([&] { return clock.nextDueMs() >= start + 15'000; }));
    clock.advance(14'999);
    // At 14,999 ms the call must still be open; if it is not, the message tells whether it failed
    // early, and with what, or returned a value.
    EXPECT_FALSE(call.done()) << (call.failed() ? errorText(call.exception()) : "value");
    clock.advance(1);
    ASSERT_TRUE(call.wait());
    // The last millisecond ends the call, and it has to end as a failure, not as an empty list.
    EXPECT_TRUE(call.failed());
}
