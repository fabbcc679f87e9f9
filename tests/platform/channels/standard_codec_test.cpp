/*
 * Pins the binary message format byte by byte, in both directions, then the codec for method calls
 * and replies. Values are written as a tag byte followed by their content, and the decoder has to
 * refuse input that is short, too long or nested too deeply with CodecError.
 */
#include "platform/channels/standard_codec.h"

#include <gtest/gtest.h>

namespace {

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    // Bytes above 127 are given as ints, so each is narrowed explicitly; an element wider than a
    // byte would lose its upper bits.
    for (int v : list) b.append(static_cast<char>(v));
    return b;
}

} // namespace

TEST(StandardMessageCodec, EncodesTheWireFormExactly)
{
    // Numbers are little-endian: 1 << 40 sets the lowest bit of the sixth byte after the tag. The
    // double's tag is followed by seven zero bytes so that its value starts at offset 8, and -2
    // given as 64 bits still takes the short int32 form. Sizes count UTF-8 bytes, so the
    // two-character text has size 3.
    struct Case {
        const char* name;
        QVariant value;
        QByteArray expected;
    } cases[] = {
        {"null", QVariant(), bytes({0})},
        {"true", true, bytes({1})},
        {"false", false, bytes({2})},
        {"int32", 1, bytes({3, 1, 0, 0, 0})},
        {"int64", qlonglong(1) << 40, bytes({4, 0, 0, 0, 0, 0, 1, 0, 0})},
        {"small int64 shrinks", qlonglong(-2), bytes({3, 0xfe, 0xff, 0xff, 0xff})},
        {"double aligned to 8", 1.0, bytes({6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f})},
        {"utf-8 text", QString::fromUtf8("h\xc3\xa9"), bytes({7, 3, 'h', 0xc3, 0xa9})},
        {"bytes", QByteArray("\x01\x02", 2), bytes({8, 2, 1, 2})},
        {"list", QVariantList{1, "a"}, bytes({12, 2, 3, 1, 0, 0, 0, 7, 1, 'a'})},
        {"map", QVariantMap{{"k", true}}, bytes({13, 1, 7, 1, 'k', 1})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StandardMessageCodec::encode(c.value).toHex(), c.expected.toHex()) << c.name;
        EXPECT_EQ(StandardMessageCodec::decode(c.expected), c.value) << c.name;
    }
}

TEST(StandardMessageCodec, SizesCrossTheirEncodingBoundaries)
{
    for (int n : {253, 254, 65535, 65536}) {
        QByteArray payload(n, 'x');
        QByteArray encoded = StandardMessageCodec::encode(payload);
        // Tag plus size: one size byte below 254, a marker and two bytes up to 65535, a marker and
        // four bytes beyond, which gives 2, 4 and 6.
        int header = n < 254 ? 2 : (n <= 0xffff ? 4 : 6);
        EXPECT_EQ(encoded.size(), n + header) << n;
        EXPECT_EQ(StandardMessageCodec::decode(encoded).toByteArray(), payload) << n;
    }
}

TEST(StandardMessageCodec, RefusesMalformedBytesWithoutCrashing)
{
    const QByteArray bad[] = {
        QByteArray(),                     // nothing at all
        bytes({3, 1, 0}),                 // truncated integer
        bytes({7, 10, 'a'}),              // text shorter than its size
        bytes({12, 255, 255, 255, 255, 127}), // list claiming four billion items
        bytes({13, 1, 3, 1, 0, 0, 0, 0}), // map key that is not text
        bytes({42}),                      // unknown tag
        bytes({0, 0}),                    // trailing bytes
    };
    for (const QByteArray& b : bad) EXPECT_THROW(StandardMessageCodec::decode(b), CodecError) << b.toHex().constData();

    QByteArray deep;
    for (int i = 0; i < 100; ++i) deep.append(bytes({12, 1}));
    // The innermost null makes the 100 nested one-item lists complete, so only their depth can be
    // the reason for the refusal.
    deep.append(bytes({0}));
    EXPECT_THROW(StandardMessageCodec::decode(deep), CodecError);
}

TEST(StandardMethodCodec, CallsAndRepliesRoundTrip)
{
    MethodCall call = StandardMethodCodec::decodeCall(
        StandardMethodCodec::encodeCall("setUnreadCount", QVariantMap{{"count", 3}}));
    EXPECT_EQ(call.method, "setUnreadCount");
    EXPECT_EQ(call.arguments.toMap().value("count").toInt(), 3);

    MethodReply ok = StandardMethodCodec::decodeReply(StandardMethodCodec::encodeSuccess(QVariant()));
    EXPECT_EQ(ok.kind, MethodReply::Kind::success);
    // A null result is still a success, told apart from an empty reply, which means that nobody
    // implemented the method.
    EXPECT_FALSE(ok.value.isValid());

    MethodReply err = StandardMethodCodec::decodeReply(StandardMethodCodec::encodeError("BAD_ARGS", "expected map"));
    EXPECT_EQ(err.kind, MethodReply::Kind::error);
    EXPECT_EQ(err.code, "BAD_ARGS");
    EXPECT_EQ(err.message, "expected map");

    EXPECT_EQ(StandardMethodCodec::decodeReply(QByteArray()).kind, MethodReply::Kind::notImplemented);
    EXPECT_THROW(StandardMethodCodec::decodeReply(bytes({9})), CodecError);
}
