#include "app/features/contacts/presentation/qr_navigate.h"

#include "app/core/network/api_client.h"
#include "app/features/contacts/logic/qr_image_scan.h"
#include "platform/async/completer.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/state/state.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/qr_pictures.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <QFile>
#include <QWidget>

#include <gtest/gtest.h>

using testsupport::FakeResponse;

namespace {

// A screen closed at any wait of the flow ends it silently: nothing more is sent or shown.
class QrFlowClosedScreenTest : public ::testing::Test {
protected:
    QrFlowClosedScreenTest()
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
    QrResultAction action = [this](QPointer<QWidget>, QrResolveResult) -> Task<void> {
        reacted << "reacted";
        co_return;
    };
};

TEST_F(QrFlowClosedScreenTest, ClosedWhileTheImageDecodesNothingIsResolved)
{
    auto* screen = new QWidget;
    bool done = false;
    fireAndForget("test.scan", [](QPointer<QWidget> view, ProviderContainer& s, QString path, QrResultAction act, bool& flag) -> Task<void> {
        co_await scanImageAndDispatch(view, s, path, act, QString());
        flag = true;
    }(screen, scope, dir.file("code.png"), action, done));
    delete screen; // the decode of the large photo is still running on its worker
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 30'000));
    EXPECT_TRUE(fake.requests("POST", "/v1/qr/resolve").empty());
    EXPECT_TRUE(reacted.isEmpty());
}

TEST_F(QrFlowClosedScreenTest, ClosedWhileTheServiceAnswersNothingReacts)
{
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
    ASSERT_TRUE(testsupport::spinUntil([&] { return fake.requests("POST", "/v1/qr/resolve").size() == 1; }, 30'000));
    delete screen;
    answer->complete(FakeResponse::ok({{"type", "raw"}, {"raw", "https://a.test/x"}}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 30'000));
    EXPECT_TRUE(reacted.isEmpty());
}

} // namespace
