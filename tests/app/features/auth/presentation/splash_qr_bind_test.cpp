// The splash start on virtual time, the QR page read back from its own pixels, and the e-mail
// binding sheet against the fake service.
#include "app/core/db/app_database.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/db/caches/chat_list_cache_repository.h"
#include "app/core/image/network_image_cache.h"
#include "app/core/models/chat.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/auth/presentation/auth_field_controls.h"
#include "app/features/auth/presentation/auth_page_stack.h"
#include "app/features/auth/presentation/bind_email_pages.h"
#include "app/features/auth/presentation/qr_login_page.h"
#include "app/features/auth/presentation/splash_page.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/completer.h"
#include "platform/http_server/http_server.h"
#include "tests/app/features/auth/presentation/auth_pages_fixture.h"
#include "tests/support/fake_service/pending_call.h"
#include "tests/support/png_bytes.h"

#include <QBuffer>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>

#include <ZXing/ReadBarcode.h>
#include <ZXing/TextUtfEncoding.h>

#include <gtest/gtest.h>

#include <limits>

using testsupport::AuthPagesFixture;
using testsupport::FakeResponse;
using testsupport::PendingCall;
using testsupport::processEvents;
using testsupport::spinUntil;

namespace {

// Tests the start-up sequence, the QR sign-in page and the e-mail binding sheet as live widgets on
// the fixture's fake service and virtual clock. A test first scripts the service's replies and any
// provider overrides, and only then reaches scope() or router() to start the sequence or open a
// page. After that it alternates two kinds of waiting: spinUntil lets requests and coroutines run,
// while clock.advance moves the time that timers and fades depend on. The outcome is read from
// router().path(), the auth state, the requests the fake recorded, and pixels grabbed from the
// widgets. PendingCall holds a running task so that the test can act in the middle of it.
Chat chatWith(const QString& id, const QString& type, const QString& own, std::optional<QString> peerAvatar)
{
    Chat c;
    c.id = id;
    c.type = type;
    c.avatarUrl = own;
    if (peerAvatar) {
        ChatPeer peer;
        peer.avatarUrl = *peerAvatar;
        c.peer = peer;
    }
    return c;
}

TEST(SplashAvatarsTest, FirstTwentyDistinctInListOrder)
{
    // i % 25 gives 25 different addresses, and chats 25 to 29 repeat /a0.png to /a4.png. The limit
    // of 20 cuts inside the distinct ones, so the last one kept is /a19.png.
    std::vector<Chat> chats;
    for (int i = 0; i < 30; ++i) chats.push_back(chatWith(QString::number(i), "direct", {}, QString("/a%1.png").arg(i % 25)));
    const QStringList urls = splashAvatarUrls(chats);
    ASSERT_EQ(urls.size(), 20);
    EXPECT_EQ(urls.first(), "/a0.png");
    EXPECT_EQ(urls.last(), "/a19.png");

    // Four rules meet in one result: the group gives /g.png and not its peer's address, "d" gives
    // nothing because its own address does not count without a peer, "e" has a peer with an empty
    // address, and "f" repeats /g.png and is dropped as a duplicate.
    const std::vector<Chat> mixed{chatWith("g", "group", "/g.png", "/peer.png"), chatWith("d", "direct", "/own.png", std::nullopt),
                                  chatWith("e", "direct", {}, QString()), chatWith("f", "direct", {}, "/g.png")};
    EXPECT_EQ(splashAvatarUrls(mixed), QStringList({"/g.png"})) << "a group by its own URL; no peer, nothing";
}

class SplashTest : public AuthPagesFixture {
protected:
    // Must run before start(), which reads the stored sign-in. With user_json present the sequence
    // can leave at once; with the token alone it first has to ask /users/me who the user is.
    void storeToken(bool withUser)
    {
        testsupport::runTask(secure->write("access_token", "a1"));
        if (withUser) testsupport::runTask(secure->write("user_json", QString::fromStdString(userJson("u1").dump())));
    }
    // Starts the sequence with a live page; returns the run.
    std::unique_ptr<PendingCall<void>> start(QWidget* page)
    {
        // C++ leaves the order of evaluating call arguments open, so a statement of its own makes
        // sure the router is reached before the call below.
        router();
        // The QPointer turns null when the page is deleted, which is how the sequence can tell
        // that its page has gone. The caller keeps the returned run and moves the clock while it
        // is pending.
        return std::make_unique<PendingCall<void>>(runSplashBootstrapAndRoute(scope(), router(), QPointer<QWidget>(page)));
    }
};

TEST_F(SplashTest, NoTokenWelcomeAtFifteenHundredNotBefore)
{
    QWidget page;
    auto run = start(&page);
    // Time may only move once the sequence has set a timer; an advance made earlier would have
    // nothing to fire.
    ASSERT_TRUE(spinUntil([&] { return clock.pendingTimers() > 0; }));
    clock.advance(1'499);
    // Gives a route change made too early the chance to happen before the path is checked. The
    // 1'499 ms here and the 1 ms below meet the 1500 ms minimum exactly.
    processEvents();
    EXPECT_EQ(router().path(), "/splash");
    clock.advance(1);
    ASSERT_TRUE(run->wait());
    EXPECT_EQ(router().path(), "/welcome");
}

TEST_F(SplashTest, TokenWithoutUserAsksTheServiceAndWaits)
{
    fake.rest("GET", "/users/me").reply(FakeResponse::ok(userJson("u1")));
    storeToken(false);
    QWidget page;
    auto run = start(&page);
    // Being signed in depends on the reply from /users/me, which arrives through the event loop
    // and not through the virtual clock, so this wait does not move time.
    ASSERT_TRUE(spinUntil([&] { return scope().read(authProvider).isAuthenticated; }));
    processEvents();
    EXPECT_EQ(router().path(), "/splash") << "not before 1500 ms";
    // Clears both limits in turn, the avatar warm-up's and the splash minimum's, so the run can
    // finish whichever of them it is waiting for.
    clock.advance(kAvatarWarmUpLimitMs);
    clock.advance(kSplashMinimumMs);
    ASSERT_TRUE(run->wait());
    EXPECT_EQ(router().path(), "/chat");
}

TEST_F(SplashTest, StoredSignInLeavesAtOnceThenRefreshesTheUser)
{
    fake.rest("GET", "/users/me").reply(FakeResponse::ok(userJson("u1", "Annie")));
    storeToken(true);
    QWidget page;
    auto run = start(&page);
    // Both outcomes are fine here: the run has finished already, or it is held by a timer that the
    // next advance releases.
    ASSERT_TRUE(spinUntil([&] { return run->done() || clock.pendingTimers() > 0; }));
    clock.advance(kAvatarWarmUpLimitMs);
    ASSERT_TRUE(run->wait());
    EXPECT_EQ(router().path(), "/chat");
    // The only time this test adds is kAvatarWarmUpLimitMs, so a run that had waited out the
    // splash minimum would not have finished by now.
    EXPECT_LT(clock.nowMs() - 1'700'000'000'000, kSplashMinimumMs);
    // The stored user was written without the name "Annie", which only the service's reply
    // carries. Seeing it shows that the user was fetched again, and the route to /chat did not
    // depend on it.
    ASSERT_TRUE(spinUntil([&] { return scope().read(authProvider).user->nickname == "Annie"; })) << "refreshed afterwards";
}

TEST_F(SplashTest, WarmsTheFirstTwentyCachedAvatarsEachOnce)
{
    auto db = std::shared_ptr<AppDatabase>(AppDatabase::inDirectory([d = dir.path()]() -> Task<QString> { co_return d; }));
    auto fetched = std::make_shared<QStringList>();
    extraOverrides.push_back(appDatabaseProvider.overrideWithValue(db));
    // Stands in for the real prefetch and records the address before it may throw, so the failing
    // a3.png still counts among the twenty. The run has to carry on past that exception.
    extraOverrides.push_back(avatarPrefetchProvider.overrideWithValue([fetched](QString url) -> Task<void> {
        fetched->append(url);
        if (url.endsWith("a3.png")) throw std::runtime_error("a failed prefetch is ignored");
        co_return;
    }));
    std::vector<Chat> chats;
    // Chat 0 is a group and gives /g.png, not its peer's /a0.png. Chats 1 to 19 then give /a1.png
    // to /a19.png, which makes twenty, so nothing from chat 20 onwards may be fetched.
    for (int i = 0; i < 30; ++i) {
        Chat c = chatWith(QString("c%1").arg(i), i == 0 ? "group" : "direct", i == 0 ? "/g.png" : QString(),
                          QString("/a%1.png").arg(i % 25));
        // Falls as i grows, so a list ordered newest first keeps the order in which the chats are
        // built here.
        c.lastMessageEmittedAt = 1'000'000 - i;
        chats.push_back(c);
    }
    testsupport::runTask(ChatListCacheRepository(*db).replaceAll(chats));
    fake.rest("GET", "/users/me").reply(FakeResponse::ok(userJson("u1")));
    storeToken(true);
    QWidget page;
    auto run = start(&page);
    // The clock is not advanced in this test: the recorded prefetches end at once, so the run must
    // finish without using up the warm-up limit.
    ASSERT_TRUE(run->wait());
    EXPECT_EQ(router().path(), "/chat");
    ASSERT_EQ(fetched->size(), 20);
    EXPECT_EQ(fetched->first(), "/g.png") << "a group by its own URL";
    EXPECT_EQ(QSet<QString>(fetched->begin(), fetched->end()).size(), 20) << "each once";
    EXPECT_EQ(fetched->last(), "/a19.png");
}

QByteArray pngOf(QColor colour)
{
    return testsupport::solidPng(64, 64, colour);
}

TEST_F(SplashTest, AvatarsOnAnotherHostAreWarmedWithoutTheServicesHeaders)
{
    auto db = std::shared_ptr<AppDatabase>(AppDatabase::inDirectory([d = dir.path()]() -> Task<QString> { co_return d; }));
    auto images = std::make_shared<NetworkImageCache>(dir.file("images"));
    extraOverrides.push_back(appDatabaseProvider.overrideWithValue(db));
    extraOverrides.push_back(networkImageCacheProvider.overrideWithValue(images));
    // A second loopback host, as a peer's or a group admin's own avatar address would be.
    auto seen = std::make_shared<std::vector<HttpRequest>>();
    const QByteArray png = pngOf(QColor(200, 40, 40));
    // The handler keeps the whole request, because the headers are what this test is about. The
    // list is shared, so the handler and the test look at the same one.
    HttpServer foreign([seen, png](HttpRequest r) -> Task<HttpResponse> {
        seen->push_back(r);
        co_return HttpResponse::text(200, png, "image/png");
    });
    ASSERT_TRUE(foreign.listen(0, QHostAddress("127.0.0.2"))) << foreign.errorString().toStdString();
    const QString foreignUrl = foreign.origin() + "/peer.png";
    // A relative address belongs to the service itself. It is warmed beside the foreign one, so
    // the test covers both kinds of host in one run.
    fake.route("GET", "/files/own.png").reply(FakeResponse::status(200, pngOf(QColor(20, 90, 200)), "image/png"));
    testsupport::runTask(ChatListCacheRepository(*db).replaceAll(
        {chatWith("g", "group", foreignUrl, std::nullopt), chatWith("d", "direct", {}, QString("/files/own.png"))}));
    fake.rest("GET", "/users/me").reply(FakeResponse::ok(userJson("u1")));
    storeToken(true);
    QWidget page;
    auto run = start(&page);
    // Both requests must have gone out before the clock moves; otherwise the warm-up limit could
    // end the wait before the foreign host was asked.
    ASSERT_TRUE(spinUntil([&] { return seen->size() == 1 && !fake.requests("GET", "/files/own.png").empty(); }));
    clock.advance(kAvatarWarmUpLimitMs);
    ASSERT_TRUE(run->wait());
    for (const QByteArray name : {"authorization", "x-device-id", "x-platform"})
        EXPECT_FALSE(seen->front().headers.contains(name)) << name.constData();
    // The avatar view reads the warmed copy instead of fetching again.
    const int sent = images->requestsSent();
    EXPECT_FALSE(testsupport::runTask(images->load({.url = foreignUrl, .decodePx = 56})).isNull());
    // Checked from both ends: the cache's own counter has not moved, and the foreign server still
    // holds a single request.
    EXPECT_EQ(images->requestsSent(), sent);
    EXPECT_EQ(seen->size(), 1u);
}

TEST_F(SplashTest, PageGoneBeforeTheRestoreEndsRoutesNothing)
{
    // No token is stored, so with a live page this run would end at /welcome after the minimum.
    // Deleting the page first clears the QPointer, and the run must then finish normally and leave
    // the path at /splash.
    auto page = std::make_unique<QWidget>();
    auto run = start(page.get());
    page.reset();
    clock.advance(kSplashMinimumMs);
    ASSERT_TRUE(run->wait());
    EXPECT_EQ(router().path(), "/splash");
}

class QrLoginPageTest : public AuthPagesFixture {
protected:
    // The version reader is a parameter so that a test can hold back its answer; by default it is
    // ready at once with 9.8.7.
    QrLoginPage* open(QrLoginPage::VersionReader version = [] { return readyVersion(); })
    {
        return show(new QrLoginPage(scope(), [this] { ++backs; }, std::move(version)));
    }
    static Task<QString> readyVersion() { co_return QStringLiteral("9.8.7"); }
    // The id is q1 for each session, so one scripted poll address serves them all. The content is
    // both what the code encodes and the end of the code widget's object name: content "c" is
    // found as "qr_login.qr.c".
    static Json session(const std::string& content)
    {
        return Json{{"qr_id", "q1"}, {"poll_token", "pt"}, {"qr_content", content}, {"expires_in_seconds", 120}};
    }
    // Scans the widget's pixels as a camera app would, so a code that is drawn badly fails as well
    // as one with the wrong text. QImage pads its rows to a multiple of 4 bytes, so a grey image
    // 250 px wide has rows of 252 bytes and the stride must be passed along. The view only points
    // into grab, which has to outlive it. Gives an empty string when no code is found.
    std::string decode(QWidget* w)
    {
        const QImage grab = w->grab().toImage().convertToFormat(QImage::Format_Grayscale8);
        const ZXing::ImageView view(grab.constBits(), grab.width(), grab.height(), ZXing::ImageFormat::Lum,
                                    static_cast<int>(grab.bytesPerLine()));
        const ZXing::Result result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
        return result.isValid() ? ZXing::TextUtfEncoding::ToUtf8(result.text()) : std::string();
    }
    int backs = 0;
};

TEST_F(QrLoginPageTest, ShowsTheCodeTheServiceCreatedThenTheScannerAndSignsIn)
{
    auto images = std::make_shared<NetworkImageCache>(dir.file("images"));
    extraOverrides.push_back(networkImageCacheProvider.overrideWithValue(images));
    // Plain green at 160, which the pixel check further down tells apart by asking for more than
    // 120 at the avatar's centre.
    QImage picture(96, 96, QImage::Format_ARGB32);
    picture.fill(QColor(30, 160, 60));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "png");
    fake.route("GET", "/files/ben.png").reply(FakeResponse::status(200, png, "image/png"));
    const std::string avatarUrl = (fake.origin() + "/files/ben.png").toStdString();

    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(session("halvorn://qr-login?id=q1")));
    // Holds back the poll's answer, so the page stays in the waiting phase until the test has read
    // the code off the screen.
    auto gate = std::make_shared<Completer<void>>();
    fake.rest("GET", "/auth/qr/sessions/q1").handleAsync([gate, avatarUrl](testsupport::RecordedRequest) -> Task<FakeResponse> {
        co_await gate->future();
        co_return FakeResponse::ok({{"status", "scanned"}, {"user", {{"nickname", "Ben Demo"}, {"avatar_url", avatarUrl}}}});
    });
    router().go("/welcome");
    auto* page = open();
    ASSERT_TRUE(spinUntil([&] { return page->state().phase == QrLoginPhase::waiting; }));
    // Ends the fade-in, so the code is scanned at full strength.
    clock.advance(kQrCrossFadeMs);
    EXPECT_EQ(decode(page->slotArea()), "halvorn://qr-login?id=q1");
    EXPECT_EQ(page->hint()->text(), appL10n().qrLoginHint());
    // lastRequest takes the path as sent, with its /v1 prefix, while rest() is given the path
    // without it.
    EXPECT_EQ(fake.lastRequest("POST", "/v1/auth/qr/sessions").json()["app_version"], "9.8.7");

    gate->complete();
    ASSERT_TRUE(spinUntil([&] { return page->state().phase == QrLoginPhase::scanned; }));
    clock.advance(kQrCrossFadeMs);
    auto* name = page->findChild<QLabel*>("qr_login.scanner_name");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "Ben Demo");
    EXPECT_EQ(page->hint()->text(), appL10n().qrLoginScannedHint());
    // The scanner's picture in the shared avatar, fetched from the address the service named.
    auto* avatar = page->findChild<UnifiedAvatar*>("qr_login.scanner_avatar");
    ASSERT_TRUE(avatar);
    EXPECT_EQ(avatar->options().name, "Ben Demo");
    EXPECT_EQ(avatar->options().size, 48);
    EXPECT_FALSE(avatar->options().agent);
    EXPECT_EQ(avatar->options().avatarUrl.toStdString(), avatarUrl);
    EXPECT_TRUE(spinUntil([&] { return !fake.requests("GET", "/files/ben.png").empty(); }));
    EXPECT_TRUE(spinUntil([&] {
        const QImage shot = avatar->grab().toImage();
        return qGreen(shot.pixel(shot.width() / 2, shot.height() / 2)) > 120;
    })) << "the picture, not the monogram";

    // Replaces the gated handler, so the next poll reads "confirmed". The page then has to redeem
    // the session, and that reply signs in u9.
    fake.rest("GET", "/auth/qr/sessions/q1").reply(FakeResponse::ok({{"status", "confirmed"}}));
    fake.rest("POST", "/auth/qr/sessions/q1/redeem").reply(FakeResponse::ok(signInResult("u9")));
    fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    ASSERT_TRUE(spinUntil([&] {
        // Polls are spaced by timers on the virtual clock, so time has to move inside the loop or
        // the next poll would never be sent.
        clock.advance(50);
        return scope().read(authProvider).isAuthenticated;
    }));
    EXPECT_EQ(scope().read(authProvider).user->id, "u9");
    EXPECT_EQ(router().path(), "/chat") << "the router leaves the sign-in pages";
}

TEST_F(QrLoginPageTest, EndedRunsShowTheirTextOverTheRefreshDisc)
{
    // A consumed session shows the same text as an expired one; only a rejection has its own.
    const std::vector<std::pair<const char*, QString>> cases{{"expired", appL10n().qrLoginExpiredHint()},
                                                             {"consumed", appL10n().qrLoginExpiredHint()},
                                                             {"rejected", appL10n().qrLoginRejectedHint()}};
    for (const auto& [status, hint] : cases) {
        fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(session("c")));
        fake.rest("GET", "/auth/qr/sessions/q1").reply(FakeResponse::ok({{"status", status}}));
        auto* page = open();
        // The hint is copied by an init-capture because C++17 does not let a lambda capture a
        // structured binding.
        ASSERT_TRUE(spinUntil([&, hint = hint] { return page->hint()->text() == hint; })) << status;
        QWidget* disc = page->findChild<QWidget*>("qr_login.refresh");
        ASSERT_TRUE(disc);
        // The click is measured against a count taken now, since opening this page has already
        // created one session.
        const size_t before = requests("POST", "/auth/qr/sessions");
        // Set before the click, so that the new session stays open. With the old reply it would
        // end again and the page would not rest in the waiting phase.
        fake.rest("GET", "/auth/qr/sessions/q1").reply(FakeResponse::ok({{"status", "pending"}}));
        QTest::mouseClick(disc, Qt::LeftButton, {}, disc->rect().center());
        ASSERT_TRUE(spinUntil([&] { return requests("POST", "/auth/qr/sessions") == before + 1; })) << "a new code";
        ASSERT_TRUE(spinUntil([&] { return page->state().phase == QrLoginPhase::waiting; }));
    }

    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::status(502));
    auto* failed = open();
    ASSERT_TRUE(spinUntil([&] { return failed->state().phase == QrLoginPhase::failed; }));
    EXPECT_EQ(failed->hint()->text(), appL10n().qrLoginErrorGeneric());
    EXPECT_TRUE(failed->findChild<QWidget*>("qr_login.empty_frame")) << "no code: the empty frame";
}

// The service's lifetime drives only the bar: however large it is, the bar starts full; none
// left shows an empty bar at once.
TEST_F(QrLoginPageTest, AHugeLifetimeShowsAFullBarNotAnExpiredOne)
{
    struct Case {
        const char* label;
        // Kept as Json so that signed, unsigned and floating-point numbers reach the page in their
        // own form.
        Json expires;
        bool bar;
    };
    // The large values catch a careless conversion: the largest unsigned 64-bit number read as a
    // signed one is -1, which would look like a lifetime that is already over and empty the bar.
    const std::vector<Case> cases = {
        {"two minutes", 120, true},
        {"the largest 64-bit number", std::numeric_limits<int64_t>::max(), true},
        {"past the 64-bit range", std::numeric_limits<uint64_t>::max(), true},
        {"a huge double", 1e300, true},
        {"none", 0, false},
        {"negative", -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Json created = session("c");
        created["expires_in_seconds"] = c.expires;
        fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(created));
        fake.rest("GET", "/auth/qr/sessions/q1").reply(FakeResponse::ok({{"status", "pending"}}));
        auto* page = open();
        ASSERT_TRUE(spinUntil([&] { return page->state().phase == QrLoginPhase::waiting; }));
        // The 220 ms of the fade are less than 0.2 % of the two minutes, so even the shortest
        // positive lifetime still fills the bar up to the sampled pixel.
        clock.advance(kQrCrossFadeMs);
        QWidget* box = page->findChild<QWidget*>("qr_login.qr.c");
        ASSERT_TRUE(box);
        const QImage shot = box->grab().toImage();
        // The bar's right end, just inside its 12-px inset, 2 px high and 5 px above the bottom.
        EXPECT_EQ(shot.pixelColor(shot.width() - 14, shot.height() - 6) != QColor(Qt::white), c.bar);
    }
}

// A change of phase cross-fades the slot and the hint over 220 ms; two "pending" answers in a
// row rebuild nothing. The refresh disc darkens over 150 ms under the pointer.
TEST_F(QrLoginPageTest, PhaseChangesCrossFadeAndTheDiscDarkensUnderThePointer)
{
    fake.rest("POST", "/auth/qr/sessions").reply(FakeResponse::ok(session("halvorn://qr-login?id=q1")));
    fake.rest("GET", "/auth/qr/sessions/q1").reply(FakeResponse::ok({{"status", "pending"}}));
    auto* page = open();
    // A widget without an effect counts as fully opaque, so a result of 1.0 does not show whether
    // the effect was removed; that is checked separately.
    auto opacity = [](QWidget* w) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    ASSERT_TRUE(spinUntil([&] { return page->state().phase == QrLoginPhase::waiting; }));
    QWidget* box = page->findChild<QWidget*>("qr_login.qr.halvorn://qr-login?id=q1");
    ASSERT_TRUE(box);
    EXPECT_TRUE(page->findChild<QWidget*>("qr_login.spinner.leaving")) << "the spinner fades out beside the code";
    // The clock has not moved since the phase changed, so the new code and hint must still be near
    // the start of their fade.
    EXPECT_LT(opacity(box), 0.5);
    EXPECT_LT(opacity(page->hint()), 0.5);
    clock.advance(kQrCrossFadeMs / 2);
    // A range and not exactly 0.5, which leaves room for an easing curve while still ruling out a
    // jump to either end.
    EXPECT_GT(opacity(box), 0.3);
    EXPECT_LT(opacity(box), 0.7);
    clock.advance(kQrCrossFadeMs / 2);
    processEvents();
    EXPECT_EQ(opacity(box), 1.0);
    EXPECT_FALSE(box->graphicsEffect()) << "at rest the code draws without the fade";
    EXPECT_EQ(opacity(page->hint()), 1.0);
    // The spinner may be deleted or merely hidden once the fade ends; both count as gone.
    QWidget* left = page->findChild<QWidget*>("qr_login.spinner.leaving");
    EXPECT_TRUE(!left || !left->isVisible()) << "the spinner is gone";
    EXPECT_EQ(decode(page->slotArea()), "halvorn://qr-login?id=q1");

    // More "pending" answers keep the same box, at rest.
    const size_t polls = requests("GET", "/auth/qr/sessions/q1");
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(50);
        return requests("GET", "/auth/qr/sessions/q1") >= polls + 2;
    }));
    // Comparing the pointer shows that the widget itself was kept, which equal content alone would
    // not prove.
    EXPECT_EQ(page->findChild<QWidget*>("qr_login.qr.halvorn://qr-login?id=q1"), box);
    EXPECT_FALSE(box->graphicsEffect());

    fake.rest("GET", "/auth/qr/sessions/q1").reply(FakeResponse::ok({{"status", "expired"}}));
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(50);
        return page->state().phase == QrLoginPhase::expired;
    }));
    clock.advance(kQrCrossFadeMs);
    processEvents();
    QWidget* disc = page->findChild<QWidget*>("qr_login.refresh");
    ASSERT_TRUE(disc);
    const AppPalette& p = AppPaletteContext::palette(disc);
    // Takes a fresh picture on each call and samples near the left edge at mid-height, away from
    // whatever is drawn in the centre.
    auto discColour = [disc] {
        const QImage shot = disc->grab().toImage();
        return QColor(shot.pixel(6, shot.height() / 2));
    };
    EXPECT_EQ(discColour(), p.accent());
    // The enter event is sent by hand, so the test does not depend on where a real pointer is.
    QEnterEvent enter(QPointF(24, 24), QPointF(24, 24), QPointF(24, 24));
    QApplication::sendEvent(disc, &enter);
    clock.advance(kQrRefreshHoverMs / 2);
    const QColor halfway = discColour();
    // Differing from both end colours shows that the change is gradual; a disc that switched at
    // once would fail here.
    EXPECT_NE(halfway, p.accent());
    EXPECT_NE(halfway, p.accentDeep());
    clock.advance(kQrRefreshHoverMs / 2);
    EXPECT_EQ(discColour(), p.accentDeep());
}

TEST_F(QrLoginPageTest, ClosedBeforeTheVersionIsReadCreatesNothing)
{
    // The page is deleted while its version read is still pending, and the read completes
    // afterwards. The resumed work must notice that the page is gone and not ask the service for a
    // session.
    auto version = std::make_shared<Completer<QString>>();
    auto* page = open([version]() -> Task<QString> { co_return co_await version->future(); });
    delete page;
    version->complete("1.0");
    processEvents();
    EXPECT_EQ(requests("POST", "/auth/qr/sessions"), 0u);
}

class BindEmailTest : public AuthPagesFixture {
protected:
    // The sheet needs a signed-in user, so the token and user are stored first and then restored
    // through the notifier; the other way round there would be nothing to restore. host is an
    // empty page for the sheet to open over.
    void SetUp() override
    {
        testsupport::runTask(secure->write("access_token", "a1"));
        testsupport::runTask(secure->write("user_json", QString::fromStdString(userJson("u1").dump())));
        ASSERT_TRUE(testsupport::runTask(scope().read(authProvider.notifier)->restoreAuthLocal()));
        host = show(new QWidget);
    }
    // Searches from the window and not from host, and gives null while no sheet is there.
    BindEmailSheet* sheet() const { return window->findChild<BindEmailSheet*>(); }
    // With HALVORN_SCREENS_DIR set, the window as it is drawn now.
    void saveScreen(const QString& name)
    {
        const QString dir = qEnvironmentVariable("HALVORN_SCREENS_DIR");
        if (dir.isEmpty()) return;
        clock.advance(200); // past the buttons' 150 ms cross-fade
        processEvents();
        EXPECT_TRUE(window->grab().save(dir + "/" + name + ".png"));
    }
    QWidget* host = nullptr;
};

TEST_F(BindEmailTest, SendCodeBindRefreshAndCloseWithSuccess)
{
    fake.rest("POST", "/users/me/email/send").reply(FakeResponse::ok());
    // The two answers are used in order: the first code is refused, the second accepted.
    fake.rest("POST", "/users/me/email/bind").replies({FakeResponse::error(10012, "wrong"), FakeResponse::ok({{"email", "ann@example.com"}})});
    Json bound = userJson("u1");
    bound["email"] = "ann@example.com";
    fake.rest("GET", "/users/me").reply(FakeResponse::ok(bound));
    // Stays pending while the sheet is open; its value is the sheet's result, true after a
    // successful binding.
    PendingCall<bool> added(openBindEmailSheet(host, scope()));
    ASSERT_TRUE(sheet());
    auto* first = sheet()->findChild<BindEmailPage*>();
    EXPECT_FALSE(first->sendButton()->isEnabled()) << "blanks only";
    first->emailField()->setText("   ");
    EXPECT_FALSE(first->sendButton()->isEnabled());
    // Typed in mixed case on purpose: the request checked below must carry the address in lower
    // case.
    first->emailField()->setText("Ann@Example.com");
    saveScreen("signin-bind-email");
    QTest::keyClick(first->emailField(), Qt::Key_Return);
    // The second Enter comes before the event loop has run, so the first request is still under
    // way and must not be doubled.
    QTest::keyClick(first->emailField(), Qt::Key_Return);
    BindEmailVerifyPage* verify = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (verify = sheet()->findChild<BindEmailVerifyPage*>()) != nullptr; }));
    EXPECT_EQ(requests("POST", "/users/me/email/send"), 1u) << "Enter while sending starts nothing";
    EXPECT_EQ(fake.lastRequest("POST", "/v1/users/me/email/send").json(), (Json{{"email", "ann@example.com"}}));
    EXPECT_EQ(verify->resendIn(), 60);
    saveScreen("signin-bind-code");

    verify->cells()->field()->setText("11111");
    // Lets a request sent by mistake reach the fake before the count is checked.
    processEvents();
    EXPECT_EQ(requests("POST", "/users/me/email/bind"), 0u) << "five digits submit nothing";
    // The sixth digit submits by itself, with no button pressed. The refusal shows the error line
    // and empties the cells, so the next code can be entered straight away.
    verify->cells()->field()->setText("111111");
    ASSERT_TRUE(spinUntil([&] { return verify->errorLine()->isVisible(); }));
    EXPECT_EQ(verify->errorLine()->text(), appL10n().authSmsWrongCode());
    EXPECT_TRUE(verify->cells()->text().isEmpty());

    verify->cells()->field()->setText("246810");
    ASSERT_TRUE(added.wait());
    EXPECT_TRUE(added.value());
    EXPECT_EQ(scope().read(authProvider).user->email, "ann@example.com") << "the user was refreshed";
}

TEST_F(BindEmailTest, AlreadyBoundIsASnackAndClosingGivesNoResult)
{
    // This answer concerns the account and not what was typed, so it appears as a snack and the
    // field stays free of an error.
    fake.rest("POST", "/users/me/email/send").reply(FakeResponse::error(10025, "bound"));
    PendingCall<bool> added(openBindEmailSheet(host, scope()));
    auto* first = sheet()->findChild<BindEmailPage*>();
    first->emailField()->setText("ann@example.com");
    first->send();
    ASSERT_TRUE(spinUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), appL10n().authEmailAlreadyBound());
    EXPECT_FALSE(first->field()->error());
    // Nothing is awaited between send() and the check, so the missing top-level domain must be
    // caught on the page itself, before any reply from the service.
    first->emailField()->setText("ann@example");
    first->send();
    EXPECT_EQ(first->field()->error(), appL10n().authEmailInvalid());
    // Escape closes the sheet, and the pending call must still complete, with false, so that its
    // caller is not left waiting.
    QTest::keyClick(first->emailField(), Qt::Key_Escape);
    ASSERT_TRUE(added.wait());
    EXPECT_FALSE(added.value());
}

} // namespace
