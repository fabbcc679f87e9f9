// The renderer against a stand-in runner on the mini browser channel: each error code becomes
// its English detail, and a failed render does not hold up the next one.
#include "app/core/platform_channels/native_channel.h"
#include "app/features/local_agents/logic/eyes/mini_browser_doors.h"
#include "platform/async/completer.h"
#include "platform/channels/binary_messenger.h"
#include "tests/support/run_task.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The app end of the link is installed as the runner messenger, which the renderer reaches by
// itself, and the served channel answers at the other end. Each test sets its handler before
// rendering.
class MiniBrowserRenderTest : public ::testing::Test {
protected:
    MiniBrowserRenderTest() { setRunnerMessenger(&link.app()); }
    ~MiniBrowserRenderTest() override
    {
        // The messenger setting outlives the fixture, so it must be cleared before link is
        // destroyed, or it would point at a dead object.
        setRunnerMessenger(nullptr);
        served.setMethodCallHandler(nullptr);
    }
    void answer(std::function<MethodReply(const MethodCall&)> reply)
    {
        served.setMethodCallHandler([reply](MethodCall call) -> Task<MethodReply> { co_return reply(call); });
    }
    // Renders one page against a fixed reply. The marker returned for any other outcome makes a
    // wrong result appear as a plain text mismatch.
    QString failureOf(MethodReply reply)
    {
        answer([reply](const MethodCall&) { return reply; });
        const RenderOutcome outcome = testsupport::runTask(renderer.render(QUrl("https://example.org/a")));
        const auto* failed = std::get_if<RenderFailed>(&outcome);
        return failed ? failed->detail : QStringLiteral("<not failed>");
    }

    // Declared first because the served channel holds a pointer into it; destruction runs in
    // reverse, so the channel goes before the link.
    ChannelLink link;
    MethodChannel served{&link.runner(), NativeChannelNames::miniBrowser};
    MiniBrowserPageRenderer renderer;
};

TEST_F(MiniBrowserRenderTest, EachErrorCodeGivesItsDetail)
{
    struct Case {
        MethodReply reply;
        const char* detail;
    };
    // The four codes with a sentence of their own ignore the runner's message. BAD_ARGS passes its
    // message through, and an unknown code with an empty message falls back to a general sentence.
    // A success without "html" is also a failure, even when it carries a final address.
    const Case cases[] = {
        {MethodResult::error("TIMEOUT", "slow"), "it did not finish loading in time"},
        {MethodResult::error("BUSY", "x"), "the browser was busy with another page"},
        {MethodResult::error("NO_RUNTIME", "x"), "the browser engine could not be started on this machine"},
        {MethodResult::error("NAV_FAILED", "x"), "the browser could not open it"},
        {MethodResult::error("BAD_ARGS", "url is empty"), "url is empty"},
        {MethodResult::error("WHATEVER", ""), "the browser failed"},
        {MethodResult::success(QVariantMap{{"finalUrl", "https://example.org/b"}}), "the browser returned nothing"},
        {MethodResult::success(QVariant()), "the browser returned nothing"},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.reply), QString::fromUtf8(c.detail));
}

TEST_F(MiniBrowserRenderTest, TheNextRenderStartsAfterAFailedOne)
{
    Completer<void> releaseFirst;
    QStringList started;
    served.setMethodCallHandler([&](MethodCall call) -> Task<MethodReply> {
        const QString url = ChannelArgs::text(call.arguments, QStringLiteral("url"));
        started << url;
        // Holds the first render open until the test lets it go, then fails it, while any other
        // page is answered at once.
        if (url.endsWith(QStringLiteral("/1"))) {
            co_await releaseFirst.future();
            co_return MethodResult::error("TIMEOUT", "slow");
        }
        co_return MethodResult::success(QVariantMap{{"html", "<p>" + url + "</p>"}});
    });
    // Declared before the two tasks, which write into them through references.
    std::optional<RenderOutcome> first, second;
    auto run = [&](const char* path, std::optional<RenderOutcome>& out) -> Task<void> {
        out = co_await renderer.render(QUrl(QStringLiteral("https://example.org") + path));
    };
    Task<void> a = run("/1", first);
    Task<void> b = run("/2", second);
    // Gives the second render the chance to reach the runner too early; that only /1 has started
    // shows the renders wait in turn.
    testsupport::processEvents(10);
    EXPECT_EQ(started, QStringList{"https://example.org/1"});
    releaseFirst.complete();
    // The second can finish only after the first has ended, so both results are present from here
    // on.
    ASSERT_TRUE(testsupport::spinUntil([&] { return second.has_value(); }));
    ASSERT_TRUE(first && std::holds_alternative<RenderFailed>(*first));
    const auto* page = std::get_if<RenderSuccess>(&*second);
    ASSERT_TRUE(page);
    // The reply held no "finalUrl", so the address that was asked for stands in as the final one.
    EXPECT_EQ(page->finalUri, QUrl("https://example.org/2"));
}

} // namespace
