// What leaves the process: the noise rules by the exception values only, the level of failures
// nobody can act on, and the home paths masked everywhere but in exception values.
#include "app/core/crash_reports/crash_filter.h"

#include <gtest/gtest.h>

namespace {

// Feeds hand-built crash events through beforeSendHook and checks what comes back: nothing for
// noise, a lowered level for failures that are only informative, and otherwise the event with the
// account name cut out of its paths. withValue builds the usual input, one exception carrying the
// given value and no frames, with message and level left at their defaults. The first test looks
// at the verdict for one value at a time. The second fills many text fields at once and compares
// them after a single pass, with maskUserPaths also checked alone.
CrashEvent withValue(const QString& value)
{
    CrashEvent e;
    e.exceptions = QList<CrashException>{{QStringLiteral("std::runtime_error"), value, std::nullopt}};
    return e;
}

TEST(CrashFilterTest, NoiseIsDroppedOrLoweredByExceptionValue)
{
    // An empty optional from the hook is dropped; info and unchanged both mean the event is sent
    // and differ in its level.
    enum Outcome { dropped, info, unchanged };
    struct Case {
        const char* value;
        Outcome outcome;
    };
    // Near misses stand beside the hits to pin how narrow a rule is. Either clipboard phrase alone
    // is kept, while both together are dropped. Status 404 is lowered for the media host but not
    // for the api host, and 503 is lowered where 500 is not.
    const Case cases[] = {
        {"SocketException: Failed host lookup: 'api.example.org'", dropped},
        {"HttpError(HttpErrorKind.connectionError, GET https://api.example.org/v1/me: Host api.example.org not found)", dropped},
        {"Clipboard error", unchanged},
        {"Unable to open clipboard", unchanged},
        {"PlatformException(Clipboard error, Unable to open clipboard)", dropped},
        {"HandshakeException: Connection terminated during handshake", dropped},
        {"HttpError(HttpErrorKind.connectionError, GET https://x/y: SSL handshake failed: closed)", dropped},
        {"Failed to load font with url https://fonts/x.ttf", dropped},
        {"ClientException with SocketException: reset", dropped},
        {"WebSettingsWrapper cannot be cast to ContentSettingsAdapter", dropped},
        {"WebSettingsWrapper cannot be cast to something else", unchanged},
        {"HttpException: Invalid statusCode: 404, uri = https://media.example.org/a.png", info},
        {"HttpError(HttpErrorKind.badResponse, status 404, GET https://media.example.org/a.png: status 404)", info},
        {"HttpException: Invalid statusCode: 404, uri = https://api.example.org/a", unchanged},
        {"HTTP Client Error with status code: 503", info},
        {"HttpError(HttpErrorKind.badResponse, status 503, GET https://api.example.org/v1/me: status 503)", info},
        {"HttpError(HttpErrorKind.badResponse, status 500, GET https://api.example.org/v1/me: status 500)", unchanged},
    };
    for (const Case& c : cases) {
        const std::optional<CrashEvent> sent = beforeSendHook(withValue(QString::fromUtf8(c.value)));
        switch (c.outcome) {
        case dropped: EXPECT_FALSE(sent) << c.value; break;
        case info:
            // ASSERT, not EXPECT, because the next line dereferences the optional.
            ASSERT_TRUE(sent) << c.value;
            EXPECT_EQ(sent->level, "info") << c.value;
            break;
        case unchanged:
            ASSERT_TRUE(sent) << c.value;
            // withValue sets no level, so "error" here is the event's default coming through
            // untouched.
            EXPECT_EQ(sent->level, "error") << c.value;
            break;
        }
    }
    // The same lookup text as a dropped case, but placed in the message, where it must not cost
    // the event.
    CrashEvent messageOnly;
    messageOnly.message = QStringLiteral("Failed host lookup: 'api.example.org'");
    EXPECT_TRUE(beforeSendHook(messageOnly)) << "only exception values are examined";
    // An exception without a value matches no noise rule, so the event is still sent.
    CrashEvent noValue;
    noValue.exceptions = QList<CrashException>{{QStringLiteral("x"), std::nullopt, std::nullopt}};
    EXPECT_TRUE(beforeSendHook(noValue));
}

TEST(CrashFilterTest, HomePathsAreMaskedInEveryTextOfTheEvent)
{
    // Only the one segment after /Users/ or /home/ is replaced, and only when another slash
    // follows it: /Users/alice at the end of the text stays. The match is case-sensitive,
    // backslash paths are left alone, and each path in a text is handled.
    const std::pair<const char*, const char*> texts[] = {
        {"open /Users/alice/a.txt failed", "open /Users/<user>/a.txt failed"},
        {"open /home/alice/a.txt failed", "open /home/<user>/a.txt failed"},
        {"/users/alice/a.txt", "/users/alice/a.txt"},
        {"/Users/alice", "/Users/alice"},
        {"C:\\Users\\alice\\a.txt", "C:\\Users\\alice\\a.txt"},
        {"/Users/a/x and /home/b/y", "/Users/<user>/x and /home/<user>/y"},
    };
    for (const auto& [in, out] : texts) EXPECT_EQ(maskUserPaths(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;

    CrashEvent event = withValue(QStringLiteral("cannot read /Users/bob/src/app/x"));
    event.message = QStringLiteral("at /home/bob/notes");
    (*event.exceptions)[0].frames = QList<CrashFrame>{{QStringLiteral("x"), QStringLiteral("/Users/bob/src/app/x"), QStringLiteral("f")},
                                                      {std::nullopt, QStringLiteral("/home/bob/lib/libapp.so"), std::nullopt}};
    event.breadcrumbs = QList<CrashBreadcrumb>{{QStringLiteral("opened /home/bob/a"), Json{{"path", "/home/bob/a"}}},
                                               {std::nullopt, Json::object()}};
    event.stack = QList<CrashFrame>{{QStringLiteral("libapp.so"), QStringLiteral("/home/bob/lib/libapp.so"), QStringLiteral("g")}};
    event.tags.insert(QStringLiteral("handled_failure"), QStringLiteral("import /home/bob/a.zip"));
    // Masking has to go down through nested objects and arrays and also cover an object key, here
    // /home/bob/k. The number, the null and the boolean must come out unchanged.
    event.contexts = Json{{"error", {{"value", "no space in /home/bob/x"}}},
                          {"files", {{"list", Json::array({"/Users/bob/a", 3, nullptr})}, {"/home/bob/k", true}}}};
    // Dereferenced without a check, so none of the texts above may match a noise rule.
    const CrashEvent sent = *beforeSendHook(event);
    EXPECT_EQ(sent.message, "at /home/<user>/notes");
    const CrashException& e = sent.exceptions->at(0);
    // The exception value is masked like the other texts.
    EXPECT_EQ(e.value, "cannot read /Users/<user>/src/app/x");
    EXPECT_EQ(e.frames->at(0).absPath, "/Users/<user>/src/app/x");
    EXPECT_EQ(e.frames->at(1).absPath, "/home/<user>/lib/libapp.so");
    // An absent filename stays absent and does not turn into an empty string.
    EXPECT_FALSE(e.frames->at(1).filename);
    EXPECT_EQ(sent.breadcrumbs->at(0).message, "opened /home/<user>/a");
    EXPECT_EQ(sent.breadcrumbs->at(0).data, (Json{{"path", "/home/<user>/a"}}));
    EXPECT_FALSE(sent.breadcrumbs->at(1).message);
    EXPECT_EQ(sent.stack->at(0).absPath, "/home/<user>/lib/libapp.so");
    EXPECT_EQ(sent.tags.value("handled_failure"), "import /home/<user>/a.zip");
    EXPECT_EQ(sent.contexts, (Json{{"error", {{"value", "no space in /home/<user>/x"}}},
                                   {"files", {{"list", Json::array({"/Users/<user>/a", 3, nullptr})}, {"/home/<user>/k", true}}}}));
    // Searches the whole serialized event, so a name left in a field that has no check of its own
    // above still fails the test.
    EXPECT_FALSE(sent.toJson().dump().find("bob") != std::string::npos) << sent.toJson().dump();
}

} // namespace
