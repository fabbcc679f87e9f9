// Best-language values and the sentence of every failure.
#include "app/core/l10n_values/localized_values.h"

#include "app/core/text/catalogue_texts.h"
#include "platform/http/http_types.h"

#include <gtest/gtest.h>

namespace {

const AppLocalizations& l() { return appL10n(); }

TEST(LocalizedValuesTest, TextFollowsTheChainThenTheFixedOrderThenMapOrder)
{
    // The asked language is present but blank, so it counts as missing. The value found instead
    // comes back trimmed.
    const Json blankEn{{"en", "  "}, {"zh", " 你好 "}};
    EXPECT_EQ(resolveLocalizedText(&blankEn, "en"), QString("你好"));
    // French is written first although "de" sorts before "fr", so the expected text depends on
    // entries being tried in the order written rather than alphabetically.
    const Json others{{"fr", "Bonjour"}, {"de", "Hallo"}};
    EXPECT_EQ(resolveLocalizedText(&others, "ja"), QString("Bonjour"));
    const Json chinese{{"zh-Hant", "繁"}, {"zh", "简"}, {"en", "E"}};
    EXPECT_EQ(resolveLocalizedText(&chinese, "zh-Hant"), QString("繁"));
    EXPECT_EQ(resolveLocalizedText(&chinese, "zh"), QString("简"));
    // Simplified Chinese does not borrow the "zh-Hant" text while English is available.
    const Json onlyHant{{"zh-Hant", "繁"}, {"en", "E"}};
    EXPECT_EQ(resolveLocalizedText(&onlyHant, "zh"), QString("E"));
    // A value that is not text is skipped like a blank one, and with nothing else left the result
    // is empty rather than a converted number.
    const Json nothing{{"en", 5}};
    EXPECT_EQ(resolveLocalizedText(&nothing, "en"), std::nullopt);
    EXPECT_EQ(resolveLocalizedText(nullptr, "en"), std::nullopt);
}

TEST(LocalizedValuesTest, ListsKeepOnlyNonBlankTexts)
{
    // The English list loses both its blank and its number. An emptied list counts as missing, so
    // the Chinese one is used, with " a " trimmed to "a".
    const Json lists{{"en", Json::array({" ", 3})}, {"zh", Json::array({" a ", "b"})}};
    EXPECT_EQ(resolveLocalizedList(&lists, "en"), (QStringList{"a", "b"}));
    const Json none{{"en", "text"}};
    EXPECT_TRUE(resolveLocalizedList(&none, "en").isEmpty());
    // Compares addresses, not contents: every call must return the same object, so a reference to
    // it stays usable.
    EXPECT_EQ(&emptyLocalizedList(), &emptyLocalizedList());
}

TEST(LocalizedValuesTest, ServiceErrorsGiveTheirSentence)
{
    auto human = [](int64_t code, QString msg = {}, std::optional<Json> data = std::nullopt) {
        return humanError(ApiException(code, std::move(msg), std::nullopt, std::move(data)));
    };
    EXPECT_EQ(human(401), l().errorSessionExpired());
    EXPECT_EQ(human(10004), l().errorSessionExpired());
    // A code with its own sentence wins over the message the service sent. Only an unlisted code
    // such as 99999 shows that message, or the number when the message is empty.
    EXPECT_EQ(human(12005, "ignored"), l().errorForbidden());
    EXPECT_EQ(human(19016), l().errorBadRequest());
    EXPECT_EQ(human(12001), catalogue::contactsErrorSelfFriend(l()));
    // The wait is cut to whole seconds, 42.9 to 42. Zero, or a number sent as text, selects the
    // sentence without a time.
    EXPECT_EQ(human(10011, "", Json{{"retry_after_seconds", 42.9}}), catalogue::authSmsTooFrequentRetry(l(), 42));
    EXPECT_EQ(human(10011, "", Json{{"retry_after_seconds", 0}}), catalogue::authSmsTooFrequent(l()));
    EXPECT_EQ(human(10011, "", Json{{"retry_after_seconds", "5"}}), catalogue::authSmsTooFrequent(l()));
    EXPECT_EQ(human(99999, "Server says no"), "Server says no");
    EXPECT_EQ(human(99999), l().errorWithCode(99999));
    // Codes with no sentence of their own must give no value here, which lets the caller fall back
    // to the message or the number.
    for (int64_t code : {0, 402, 405, 10005, 10022, 12000, 19014})
        EXPECT_EQ(localizedApiError(l(), ApiException(code, "")), std::nullopt) << code;
}

TEST(LocalizedValuesTest, TransportFailuresAndAnythingElse)
{
    // The three timeouts share one sentence, and a bad response reads the same as an unknown
    // failure.
    struct Case {
        HttpErrorKind kind;
        QString expected;
    } cases[] = {
        {HttpErrorKind::connectTimeout, l().errorNetworkTimeout()},
        {HttpErrorKind::sendTimeout, l().errorNetworkTimeout()},
        {HttpErrorKind::receiveTimeout, l().errorNetworkTimeout()},
        {HttpErrorKind::badCertificate, l().errorBadCertificate()},
        {HttpErrorKind::badResponse, l().errorRequestFailed()},
        {HttpErrorKind::cancel, l().errorRequestCancelled()},
        {HttpErrorKind::connectionError, l().errorNetworkConnection()},
        {HttpErrorKind::unknown, l().errorRequestFailed()},
    };
    for (const auto& c : cases) EXPECT_EQ(humanError(HttpError(c.kind, "x")), c.expected);
    EXPECT_EQ(humanError(json::JsonTypeError("k", "text", "number")), l().errorGeneric());
    // The pointer holds an int, which no handler for std::exception would catch, so this needs the
    // catch-all path. The next check shows that a known error inside a pointer is still
    // recognised.
    EXPECT_EQ(humanError(std::make_exception_ptr(42)), l().errorGeneric());
    EXPECT_EQ(humanError(std::make_exception_ptr(ApiException(403, ""))), l().errorForbidden());
}

} // namespace
