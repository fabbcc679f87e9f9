/*
 * Takes a picture with a QR code through scanImageAndDispatch: it is fetched when only a URL is
 * given, decoded, sent to the service for resolving and handed to an action. Two tests stop the
 * flow at one of its waits and delete the screen there, and the third runs it to the end for three
 * remote pictures. What happened is read from two places, the requests the fake service recorded
 * and the list that the fixture's action appends to. Each test waits until the flow has finished,
 * so that nothing can still arrive after its checks.
 */
#include "app/features/contacts/presentation/qr_navigate.h"

#include "app/core/network/api_client.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/features/contacts/logic/qr_image_scan.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "platform/widgets/snack_host.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/qr_pictures.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

// The flow from a picture to the reaction over the tests' fake service; a screen closed at any wait
// ends it silently: nothing more is sent or shown.
class QrImageFlowTest : public ::testing::Test {
protected:
    // The picture measures 4000 by 3000 so that decoding takes a while, which the test that closes
    // the screen meanwhile depends on. The file is closed by its destructor at the end, before a
    // test reads it.
    QrImageFlowTest()
    {
        testsupport::runTask(secure.write("access_token", "tok"));
        QFile file(dir.file("code.png"));
        file.open(QIODevice::WriteOnly);
        file.write(testsupport::encodeQrPicture(testsupport::qrPicture("https://a.test/x", {4000, 3000}, 20, 0.05), "PNG"));
    }

    testsupport::FakeChatService fake;
    testsupport::TempDir dir;
    MemorySecureStore secure;
    PreferenceStore prefs{dir.file("prefs.ini")};
    std::shared_ptr<ApiClient> api = std::make_shared<ApiClient>(
        secure, prefs, [](QString) -> Task<void> { co_return; }, [] {}, testsupport::apiConfigFor(fake));
    ProviderContainer scope{{qrResolveRepositoryProvider.overrideWithValue(std::make_shared<QrResolveRepository>(api))}};
    QStringList reacted;
    // Stands in for the real reaction and only notes that it was called. It captures the fixture,
    // so the fixture has to outlive each flow.
    QrResultAction action = [this](QPointer<QWidget>, QrResolveResult) -> Task<void> {
        reacted << "reacted";
        co_return;
    };
};

TEST_F(QrImageFlowTest, ClosedWhileTheImageDecodesNothingIsResolved)
{
    // On the heap, because the test deletes it in mid-flow. The flow holds it through a QPointer,
    // which turns null at that moment.
    auto* screen = new QWidget;
    bool done = false;
    // The container and the flag are passed by reference and belong to the test, which therefore
    // must not return before the flag is set.
    fireAndForget("test.scan", [](QPointer<QWidget> view, ProviderContainer& s, QString path, QrResultAction act, bool& flag) -> Task<void> {
        co_await scanImageAndDispatch(view, s, path, act, QString());
        flag = true;
    }(screen, scope, dir.file("code.png"), action, done));
    delete screen; // the decode of the large photo is still running on its worker
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 30'000));
    EXPECT_TRUE(fake.requests("POST", "/v1/qr/resolve").empty());
    EXPECT_TRUE(reacted.isEmpty());
}

TEST_F(QrImageFlowTest, ClosedWhileTheServiceAnswersNothingReacts)
{
    // Holds back the service's answer until the test releases it, which makes the moment of
    // closing exact and independent of timing.
    auto answer = std::make_shared<Completer<FakeResponse>>();
    fake.rest("POST", "/qr/resolve").handleAsync([answer](testsupport::RecordedRequest) -> Task<FakeResponse> {
        co_return co_await answer->future();
    });
    auto* screen = new QWidget;
    bool done = false;
    fireAndForget("test.scan", [](QPointer<QWidget> view, ProviderContainer& s, QString path, QrResultAction act, bool& flag) -> Task<void> {
        co_await scanImageAndDispatch(view, s, path, act, QString());
        flag = true;
    }(screen, scope, dir.file("code.png"), action, done));
    // Once the request has arrived, decoding is over and the flow is waiting for the service. Only
    // then is the screen deleted.
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("POST", "/v1/qr/resolve").size() == 1; }, 30'000));
    delete screen;
    // The answer is a success, so the missing reaction can only come from the closed screen.
    answer->complete(FakeResponse::ok({{"type", "raw"}, {"raw", "https://a.test/x"}}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 30'000));
    EXPECT_TRUE(reacted.isEmpty());
}

// A picture only the service has is fetched through the cache first; a fetch that fails, like a
// picture without a code, ends in "No QR code found" and sends nothing.
TEST_F(QrImageFlowTest, ARemotePictureIsFetchedFirstAndAFailedFetchFindsNoCode)
{
    QImage blank(300, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    QFile plain(dir.file("plain.png"));
    plain.open(QIODevice::WriteOnly);
    plain.write(testsupport::encodeQrPicture(blank, "PNG"));
    // Closed by hand because the file is read within this same function; until then some bytes
    // could still be in the buffer.
    plain.close();
    QStringList fetched;
    const struct {
        const char* what;
        QString served; // empty: the fetch fails
        bool reacts;
    } cases[] = {
        {"a code", dir.file("code.png"), true},
        {"no code", dir.file("plain.png"), false},
        {"fetch fails", QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own container, since the fetcher is fixed when the container is made.
        // The repository behind it talks to the same fake service.
        ProviderContainer flow{{qrResolveRepositoryProvider.overrideWithValue(std::make_shared<QrResolveRepository>(api)),
                                qrImageFetcherProvider.overrideWithValue(QrImageFetcher([&fetched, served = c.served](QString url) -> Task<QString> {
                                    fetched << url;
                                    if (served.isEmpty()) throw std::runtime_error("404");
                                    co_return served;
                                }))}};
        fake.rest("POST", "/qr/resolve").reply(FakeResponse::ok({{"type", "raw"}, {"raw", "https://a.test/x"}}));
        QWidget screen;
        SnackHost* host = SnackHost::install(&screen);
        reacted.clear();
        fetched.clear();
        // No local path is given, so the flow has to get the picture from the URL.
        testsupport::runTask(scanImageAndDispatch(&screen, flow, std::nullopt, action, QStringLiteral("https://files.test/p.png")));
        EXPECT_EQ(fetched, QStringList{"https://files.test/p.png"});
        EXPECT_EQ(reacted.size(), c.reacts ? 1 : 0);
        // Without a snack bar the message counts as empty, which is what the successful case
        // expects. The other two must show the same text.
        auto* bar = qobject_cast<AppSnackBar*>(host->current());
        EXPECT_EQ(bar ? bar->message() : QString(), c.reacts ? QString() : QStringLiteral("No QR code found"));
    }
    // The recorded requests are not cleared between the cases, so this is the sum of all three:
    // one for the picture with a code and none for the others.
    EXPECT_EQ(fake.requests("POST", "/v1/qr/resolve").size(), 1u);
}

} // namespace
