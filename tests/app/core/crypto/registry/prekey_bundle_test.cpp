// Reading one element of a bundle list: required members, the optional one-time prekey, and
// the signing key and signature a device publishes with its signed prekey.

#include "app/core/crypto/base64.h"
#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/registry/prekey_bundle.h"

#include <gtest/gtest.h>

namespace {

// The tests feed a complete bundle from fullBundle, whole or with members changed, to
// PrekeyBundle::parse. What it accepts is checked field by field, and what it refuses by exact
// message through parseFailure or by exception type. Keys are runs of one letter, so expected
// bytes can be written out and the signing key ('s') can't pass for a public key ('k').
const std::string kKey = b64::encodeStd(QByteArray(32, 'k'));

// The "unknown" member is there on purpose: ReadsEveryMember passes it in, so parse has to
// tolerate members it doesn't know.
Json fullBundle()
{
    return Json{{"device_id", "d1"},
                {"identity_key", {{"public_key", kKey}, {"signing_public_key", b64::encodeStd(QByteArray(32, 's'))}}},
                {"signed_prekey", {{"key_id", 1}, {"public_key", kKey}, {"signature", b64::encodeStd(QByteArray(64, 'g'))}}},
                {"onetime_prekey", {{"key_id", 7}, {"public_key", kKey}}},
                {"unknown", true}};
}

// A bundle that parses gives "parsed", so one accepted by mistake shows up as a text mismatch
// under its case name.
std::string parseFailure(const Json& j)
{
    try {
        PrekeyBundle::parse(j);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "parsed";
}

} // namespace

TEST(PrekeyBundleTest, ReadsEveryMember)
{
    const PrekeyBundle b = PrekeyBundle::parse(fullBundle());
    EXPECT_EQ(b.deviceId, "d1");
    EXPECT_EQ(b.identityKey, QByteArray(32, 'k'));
    EXPECT_EQ(b.signedPrekeyId, 1);
    EXPECT_EQ(b.signedPrekeyPublicKey, QByteArray(32, 'k'));
    EXPECT_EQ(b.signingKey, QByteArray(32, 's'));
    EXPECT_EQ(b.signedPrekeySignature, QByteArray(64, 'g'));
    // ASSERT ends the test here, since the next line would dereference an empty optional.
    ASSERT_TRUE(b.oneTimePrekey);
    EXPECT_EQ(b.oneTimePrekey->keyId, 7);
}

TEST(PrekeyBundleTest, OneTimePrekeyAndSigningKeyAreOptional)
{
    // Null, text and a number all read as no one-time prekey. An object lacking its public_key is
    // refused instead, as the next test shows.
    for (const Json& opk : {Json(nullptr), Json("text"), Json(5)}) {
        Json j = fullBundle();
        j["onetime_prekey"] = opk;
        j["identity_key"].erase("signing_public_key");
        j["signed_prekey"].erase("signature");
        const PrekeyBundle b = PrekeyBundle::parse(j);
        EXPECT_FALSE(b.oneTimePrekey) << opk.dump();
        EXPECT_FALSE(b.signingKey);
        EXPECT_TRUE(b.signedPrekeySignature.isEmpty());
    }
}

TEST(PrekeyBundleTest, RefusesIncompleteBundles)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"no device id", [](Json& j) { j.erase("device_id"); }, "BundleSchemaInvalid: missing required field"},
        {"no signed prekey", [](Json& j) { j.erase("signed_prekey"); }, "BundleSchemaInvalid: missing required field"},
        {"identity key not an object", [](Json& j) { j["identity_key"] = kKey; },
         "BundleSchemaInvalid: missing required field"},
        {"no identity public key", [](Json& j) { j["identity_key"].erase("public_key"); },
         "BundleSchemaInvalid: identity_key.public_key missing"},
        {"no signed prekey id", [](Json& j) { j["signed_prekey"].erase("key_id"); },
         "BundleSchemaInvalid: signed_prekey: missing required field"},
        {"one-time prekey without key", [](Json& j) { j["onetime_prekey"] = {{"key_id", 5}}; },
         "BundleSchemaInvalid: onetime_prekey: missing required field"},
    };
    for (const Case& c : cases) {
        // A fresh bundle for each case, so one case's removal can't cause the next one's failure.
        Json j = fullBundle();
        c.change(j);
        EXPECT_EQ(parseFailure(j), c.failure) << c.name;
    }
    // A device_id of the wrong type throws JsonTypeError, unlike an identity_key that isn't an
    // object, which is reported as a missing field.
    Json wrongType = fullBundle();
    wrongType["device_id"] = 12;
    EXPECT_THROW(PrekeyBundle::parse(wrongType), json::JsonTypeError);
    Json badBase64 = fullBundle();
    badBase64["signed_prekey"]["public_key"] = "***";
    EXPECT_THROW(PrekeyBundle::parse(badBase64), b64::Base64Error);
}
