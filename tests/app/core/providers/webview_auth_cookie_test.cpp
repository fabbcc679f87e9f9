// The cookie queue: steps run one at a time in call order, an empty token clears, and a failing
// step never stops the next.
#include "app/core/providers/webview_auth_cookie.h"
#include "platform/async/fire_and_forget.h"
#include "tests/support/run_task.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Domain = WebviewAuthCookie::Domain;
using Step = std::pair<Domain, QString>;

TEST(WebviewAuthCookieQueue, StepsRunInCallOrderAndAFailureDoesNotStopTheNext)
{
    std::vector<Step> ran;
    QTimer hold; // the first step waits on it, so later calls queue behind it
    hold.setSingleShot(true);
    hold.start(3'600'000);
    bool failNext = false;
    WebviewAuthCookie cookie([&](Domain domain, QString token) -> Task<void> {
        if (ran.empty()) co_await hold;
        ran.emplace_back(domain, token);
        if (std::exchange(failNext, false)) throw std::runtime_error("cookie store refused");
    });

    // A sign-out while the sign-in's sync is still queued: the sync first, then both clears.
    bool done = false;
    fireAndForget("test.cookie", [](WebviewAuthCookie* c, bool* d) -> Task<void> {
        co_await c->sync(QStringLiteral("tok"));
        *d = true;
    }(&cookie, &done));
    fireAndForget("test.cookie", cookie.clear());
    fireAndForget("test.cookie", cookie.clearZandel());
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran.empty());
    hold.start(0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return ran.size() == 3; }));
    EXPECT_TRUE(done);
    EXPECT_EQ(ran, (std::vector<Step>{{Domain::service, "tok"}, {Domain::service, ""}, {Domain::zandel, ""}}));

    ran.clear();
    ran.emplace_back(Domain::service, "seen"); // no more holding
    failNext = true;
    testsupport::runTask(cookie.sync(std::nullopt));
    testsupport::runTask(cookie.syncZandel(QString()));
    testsupport::runTask(cookie.syncZandel(QStringLiteral("t2")));
    EXPECT_EQ(ran, (std::vector<Step>{{Domain::service, "seen"}, {Domain::service, ""}, {Domain::zandel, ""}, {Domain::zandel, "t2"}}))
        << "no token clears; the failing clear did not stop the mini-app steps";
}

} // namespace
