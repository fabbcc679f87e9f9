// Byte fields of the encryption code's JSON decode strictly, and exactly as Qt's strict decoder
// does, whether or not the text is in canonical form.

#include "app/core/crypto/base64.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

std::optional<QByteArray> decoded(const QByteArray& text)
{
    try {
        return b64::decode(text);
    } catch (const b64::Base64Error&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> qtDecoded(const QByteArray& text)
{
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

TEST(Base64, EveryLengthRoundTrips)
{
    QByteArray bytes;
    for (int n = 0; n <= 70; ++n) {
        EXPECT_EQ(decoded(bytes.toBase64()), bytes) << n;
        bytes += char(n * 37 + 11);
    }
}

TEST(Base64, OddTextIsJudgedAsQtJudgesIt)
{
    const QByteArray texts[] = {
        "AQ==", "AR==", "AQI=", "AQJ=", "AQID", // leftover bits set or not
        "AQ", "AQI", "A", "AQ=", "AQ===", "====", "A===", "=AQI", "AQ=I", "A=QI", // length and padding
        "AQ==AQID", "AQID AQID", "AQ\nID", "AQ-_", "AQ*D", "AQI\xff", QByteArray("AQ\0D", 4), // characters
        "",
    };
    for (const QByteArray& text : texts) EXPECT_EQ(decoded(text), qtDecoded(text)) << text.toStdString();
}

} // namespace
