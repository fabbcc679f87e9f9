// The primitives against the published vectors, and tampering of authenticated ciphertext.

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/primitives/aead.h"
#include "app/core/crypto/primitives/ed25519.h"
#include "app/core/crypto/primitives/hkdf.h"
#include "app/core/crypto/primitives/hmac.h"
#include "app/core/crypto/primitives/x25519.h"

#include <gtest/gtest.h>

namespace {

// Pins the wrappers for X25519, Ed25519, HKDF, HMAC and AES-256-GCM to exact bytes from fixed
// vectors, then checks with generated keys and altered inputs what the vectors can't show. Vectors
// are written as hex text and decoded by one helper, so a comparison is between raw bytes. The GCM
// tests share a fixture holding one sealed message, of which each case changes a single part.
// Failures come in two forms that callers must tell apart: Ed25519 verification returns false,
// while GCM decryption throws.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// RFC 7748, section 5.2 (first vector) and section 6.1.
TEST(X25519, MatchesRfc7748Vectors)
{
    // The other side's public key goes first and the own private key second. Both are 32 bytes, so
    // swapped arguments would give a wrong secret and no size error.
    EXPECT_EQ(x25519::sharedSecret(hex("e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"),
                                   hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")),
              hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));

    const QByteArray alicePriv = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const QByteArray bobPriv = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const QByteArray alicePub = hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    const QByteArray bobPub = hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const QByteArray shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(x25519::publicKeyOf(alicePriv), alicePub);
    EXPECT_EQ(x25519::publicKeyOf(bobPriv), bobPub);
    // Each side combines its own private key with the other's public key, and both must reach the
    // same 32 bytes.
    EXPECT_EQ(x25519::sharedSecret(bobPub, alicePriv), shared);
    EXPECT_EQ(x25519::sharedSecret(alicePub, bobPriv), shared);
}

TEST(X25519, GeneratedPairsAgreeAndBatchesKeepCount)
{
    const X25519KeyPair a = x25519::generateKeyPair();
    const X25519KeyPair b = x25519::generateKeyPair();
    ASSERT_EQ(a.privateKey.size(), 32);
    ASSERT_EQ(a.publicKey.size(), 32);
    EXPECT_EQ(x25519::publicKeyOf(a.privateKey), a.publicKey);
    EXPECT_EQ(x25519::sharedSecret(b.publicKey, a.privateKey), x25519::sharedSecret(a.publicKey, b.privateKey));
    // A batch of zero is an empty list, not an error.
    EXPECT_TRUE(x25519::generateKeyPairs(0).isEmpty());
    const auto three = x25519::generateKeyPairs(3);
    ASSERT_EQ(three.size(), 3);
    // Different public keys show that a batch does not repeat one pair.
    EXPECT_NE(three[0].publicKey, three[1].publicKey);
}

// RFC 8032, section 7.1, tests 1 to 3.
TEST(Ed25519, MatchesRfc8032Vectors)
{
    struct Case {
        const char* seed;
        const char* pub;
        const char* message;
        const char* signature;
    };
    // The messages are 0, 1 and 2 bytes long, so the first case also shows that an empty message
    // can be signed and verified.
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pub);
        // The 32-byte seed alone serves as the private key: the public key is derived from it, and
        // signing takes nothing else but the message.
        EXPECT_EQ(ed25519::publicKeyOf(hex(c.seed)), hex(c.pub));
        EXPECT_EQ(ed25519::sign(hex(c.message), hex(c.seed)), hex(c.signature));
        EXPECT_TRUE(ed25519::verify(hex(c.message), hex(c.signature), hex(c.pub)));
    }
}

TEST(Ed25519, VerifyRejectsAlteredMessagesSignaturesAndKeys)
{
    const Ed25519KeyPair pair = ed25519::generateKeyPair();
    const QByteArray message = "signed prekey public key.........";
    const QByteArray sig = ed25519::sign(message, pair.privateKey);
    ASSERT_TRUE(ed25519::verify(message, sig, pair.publicKey));
    QByteArray badSig = sig;
    // Flipping the lowest bit of one byte keeps the signature at 64 bytes, so the check can't fail
    // on length alone.
    badSig[10] = char(badSig[10] ^ 0x01);
    QByteArray badMessage = message;
    badMessage[0] = 'S';
    EXPECT_FALSE(ed25519::verify(message, badSig, pair.publicKey));
    EXPECT_FALSE(ed25519::verify(badMessage, sig, pair.publicKey));
    // A valid signature under a freshly generated, unrelated key must fail too, which ties the
    // signature to its signer.
    EXPECT_FALSE(ed25519::verify(message, sig, ed25519::generateKeyPair().publicKey));
    // Wrong lengths, a 63-byte signature and then a 31-byte key, must give false and not an
    // exception, so a caller can treat malformed input like a bad signature.
    EXPECT_FALSE(ed25519::verify(message, sig.left(63), pair.publicKey));
    EXPECT_FALSE(ed25519::verify(message, sig, QByteArray(31, 'x')));
}

// RFC 5869, test cases 1 and 3 (SHA-256).
TEST(Hkdf, MatchesRfc5869Vectors)
{
    // Arguments run key material, info, length, salt, which is not the order of the RFC's own
    // inputs. The 42 bytes need two rounds of SHA-256 output: 32 bytes from the first and 10 from
    // the second.
    EXPECT_EQ(hkdf::deriveKey(QByteArray(22, '\x0b'), hex("f0f1f2f3f4f5f6f7f8f9"), 42, hex("000102030405060708090a0b0c")),
              hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    const QByteArray case3 = hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    EXPECT_EQ(hkdf::deriveKey(QByteArray(22, '\x0b'), {}, 42, {}), case3);
    // An empty salt is the same as 32 zero bytes.
    EXPECT_EQ(hkdf::deriveKey(QByteArray(22, '\x0b'), {}, 42, QByteArray(32, '\0')), case3);
}

TEST(Hkdf, ShorterOutputIsPrefixOfLongerOne)
{
    const QByteArray ikm = "input key material";
    // Output is built in 32-byte blocks, each depending on the ones before it and not on the total
    // length. Asking for 64 bytes therefore runs one more round without changing the first block.
    EXPECT_EQ(hkdf::deriveKey(ikm, "info", 64, "salt").left(32), hkdf::deriveKey(ikm, "info", 32, "salt"));
}

// RFC 4231, test cases 1, 2 and 6 (a key longer than a block is hashed first), and keys at the
// block's edges (empty, exactly one block).
TEST(Hmac, MatchesRfc4231Vectors)
{
    // The message comes first and the key second; swapping them would still give 32 bytes, only
    // the wrong ones.
    EXPECT_EQ(hmac::computeSha256("Hi There", QByteArray(20, '\x0b')),
              hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"));
    EXPECT_EQ(hmac::computeSha256("what do ya want for nothing?", "Jefe"),
              hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    // SHA-256 works on 64-byte blocks, so this 131-byte key is replaced by its 32-byte hash before
    // use.
    EXPECT_EQ(hmac::computeSha256("Test Using Larger Than Block-Size Key - Hash Key First", QByteArray(131, '\xaa')),
              hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"));
    EXPECT_EQ(hmac::computeSha256({}, {}), hex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
    // A 64-byte key fills the block exactly and is used as it is, neither hashed nor padded.
    // Hashing from 64 bytes on, instead of from 65, would change this result.
    EXPECT_EQ(hmac::computeSha256("block", QByteArray(64, '\x0b')),
              hex("0009cbc8cab0d66424e5fe24560de4c832782300de946d5924e1c16676da8862"));
}

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13 to 16 (AES-256).
TEST(Aead, MatchesGcmSpecificationVectors)
{
    struct Case {
        const char* key;
        const char* nonce;
        const char* plaintext;
        const char* aad;
        const char* ciphertext;
        const char* tag;
    };
    // The last two cases share this key. The fourth drops the final 4 bytes of the plaintext,
    // leaving 60, so its last block is partial. Its ciphertext is the first 60 bytes of this one,
    // as counter mode encrypts byte for byte, while the tag differs with the length and the
    // associated data.
    const char* k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    const char* p15 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
    const char* c15 = "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad";
    const Case cases[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
        {k15, "cafebabefacedbaddecaf888", p15, "", c15, "b094dac5d93471bdec1a502270e3cc6c"},
        {k15, "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // The sealed form is the ciphertext with the 16-byte tag directly behind it. In the first
        // case the plaintext is empty and the tag is the whole output.
        const QByteArray sealed = hex(c.ciphertext) + hex(c.tag);
        EXPECT_EQ(aead::encrypt(hex(c.plaintext), hex(c.key), hex(c.nonce), hex(c.aad)), sealed);
        EXPECT_EQ(aead::decrypt(sealed, hex(c.key), hex(c.nonce), hex(c.aad)), hex(c.plaintext));
    }
}

// Holds one valid sealed message together with the key, nonce and associated data that open it, so
// that a test can spoil one of them and leave the rest intact. The 16-byte text seals to 32 bytes:
// ciphertext at 0 to 15, tag at 16 to 31.
class AeadTampering : public ::testing::Test {
protected:
    const QByteArray key = QByteArray(32, '\x42');
    const QByteArray nonce = QByteArray(12, '\x07');
    const QByteArray aad = "associated";
    // Members are initialised in the order they are declared, so this one has to stay below the
    // three it is computed from.
    const QByteArray sealed = aead::encrypt("a secret message", key, nonce, aad);

    // Works on a copy, as the array is passed by value, and flips the top bit of byte `i`; the
    // length stays the same. `i` must be a valid index.
    static QByteArray flipped(QByteArray b, int i)
    {
        b[i] = char(b[i] ^ 0x80);
        return b;
    }
};

TEST_F(AeadTampering, AnyChangedByteFailsWithTagMismatch)
{
    // Each row replaces one input and keeps the others. The truncated row still has 31 bytes,
    // enough for a tag, but the 16 bytes now taken as the tag start one position too early and do
    // not match.
    const struct {
        const char* what;
        QByteArray sealed, nonce, aad;
    } cases[] = {
        {"ciphertext", flipped(sealed, 0), nonce, aad},
        {"tag", flipped(sealed, int(sealed.size()) - 1), nonce, aad},
        {"nonce", sealed, flipped(nonce, 11), aad},
        {"associated data", sealed, nonce, flipped(aad, 3)},
        {"missing associated data", sealed, nonce, {}},
        {"truncated", sealed.left(sealed.size() - 1), nonce, aad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(aead::decrypt(c.sealed, key, c.nonce, c.aad), AeadTagMismatch);
    }
    // A wrong key of the right length is reported like changed data, since GCM has only the tag to
    // judge by.
    EXPECT_THROW(aead::decrypt(sealed, QByteArray(32, '\x43'), nonce, aad), AeadTagMismatch);
}

TEST_F(AeadTampering, ShortInputsAndBadKeys)
{
    // Sealing nothing gives 16 bytes, the shortest input that can be opened. The 15 bytes tried
    // next are one too few.
    EXPECT_EQ(aead::decrypt(aead::encrypt({}, key, nonce, aad), key, nonce, aad), QByteArray());
    try {
        aead::decrypt(QByteArray(15, 'x'), key, nonce, aad);
        // FAIL() records the failure and returns from the test; it does not throw, so the handler
        // below can't swallow it.
        FAIL() << "expected AeadTagMismatch";
    } catch (const AeadTagMismatch& e) {
        EXPECT_STREQ(e.what(), "AeadTagMismatch: ciphertext shorter than 16-byte GCM tag");
    }
    // A wrong-sized key is a different failure, not a tag mismatch.
    try {
        // The handler for the tag mismatch has to stand before the general one, which would
        // otherwise accept a mismatch as the expected error.
        aead::decrypt(sealed, QByteArray(16, 'k'), nonce, aad);
        FAIL() << "expected an error";
    } catch (const AeadTagMismatch&) {
        FAIL() << "a bad key is not a tag mismatch";
    } catch (const std::exception&) {
    }
}

} // namespace
