/*
 * Signs in complete client scopes for end-to-end tests, reads back what each one stored, and
 * reruns window tests in a child process on a private X server. The fixture redirects process-wide
 * state (print hook, XDG_DATA_HOME) before a scope exists and restores it after the databases have
 * closed. Between the two, signIn builds one provider container per client and carries it through
 * code login, key publishing and the realtime connection.
 */
#include "tests/app/e2e/two_clients_fixture.h"

#include "app/bindings/root_bindings.h"
#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/crypto/registry/prekey_publisher.h"
#include "app/core/db/app_database_open.h"
#include "app/core/db/app_database_provider.h"
#include "platform/async/fire_and_forget.h"
#include "app/core/network/api_client.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/chat/data/chat_message_repository.h"
#include "app/features/desktop/notifications/desktop_message_notification_service.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"
#include "tests/support/x_server_fixture.h"

#include <QGuiApplication>
#include <QProcess>

using namespace testsupport;

std::shared_ptr<ApiClient> Client::api() const
{
    return scope->read(apiClientProvider);
}

// Pages are read from the newest backwards. Each page is itself oldest first, so its front row
// becomes the cursor for the next older page, and the page goes in front of what was collected:
// [5,6], then [3,4] gives [3,4,5,6].
std::vector<Message> Client::stored(const QString& chatId) const
{
    std::shared_ptr<ChatMessageRepository> repo = scope->read(chatMessageRepositoryProvider);
    std::vector<Message> all;
    if (!repo) return all;
    PageCursor cursor;
    for (;;) {
        std::vector<Message> page = runTask(repo->loadPage(chatId, cursor));
        // An empty page is the only way out, so a history that fits in one page still costs a
        // second load.
        if (page.empty()) break;
        cursor = {page.front().emittedAt, page.front().id};
        all.insert(all.begin(), page.begin(), page.end());
    }
    return all;
}

bool Client::connected() const
{
    return scope->read(wsConnStateProvider).status == WsConnStatus::connected;
}

TwoClientsFixture::TwoClientsFixture()
{
    previousHook_ = setPrintHook([](const std::string&) {});
    previousDataHome_ = qgetenv("XDG_DATA_HOME");
    // Clients of one fixture share this data home, which is why two devices of one account need
    // databaseInFolder.
    qputenv("XDG_DATA_HOME", home.file("data").toUtf8());
}

TwoClientsFixture::~TwoClientsFixture()
{
    // A message handler may still be using the scope's providers, so each one has to finish before
    // the scopes are torn down.
    for (auto& c : clients)
        spinUntil([&] { return c->scope->read(wsProvider.notifier)->handlersRunning() == 0; });
    processEvents();
    std::vector<std::weak_ptr<AppDatabase>> databases;
    for (auto& c : clients) {
        // Taken while the scope still exists, and weak so that this list does not itself keep a
        // database open.
        databases.push_back(openDatabaseOf(*c->scope));
        c->keep.clear();
        c->scope.reset();
    }
    // Closing may continue after the scope is gone, as with the fire-and-forget dispose in
    // databaseInFolder. Wait for it before the environment changes back and the temporary folder
    // is removed.
    awaitClosed(databases);
    clients.clear();
    qputenv("XDG_DATA_HOME", previousDataHome_);
    setPrintHook(previousHook_);
}

// The reference stays valid when further clients sign in, because the vector holds unique_ptrs and
// only the pointers move. The checks are EXPECTs, since ASSERT cannot be used in a function that
// returns a value.
Client& TwoClientsFixture::signIn(const QString& phone, const QString& deviceId, std::vector<ProviderOverride> extra)
{
    auto c = std::make_unique<Client>();
    c->phone = phone;
    c->deviceId = deviceId;
    c->prefs = std::make_shared<PreferenceStore>(home.file(deviceId + "-prefs.ini"));
    // Written before the container is built, so providers find the device id and the encryption
    // switch on their first read.
    c->prefs->setString("device_id", deviceId);
    c->prefs->setBool("e2ee_beta_enabled", true);

    std::vector<ProviderOverride> overrides = rootScopeBindings();
    overrides.push_back(secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(c->secure)));
    overrides.push_back(preferenceStoreProvider.overrideWithValue(c->prefs));
    overrides.push_back(apiClientConfigProvider.overrideWithValue(apiConfigFor(fake)));
    overrides.push_back(webviewAuthCookieProvider.overrideWith([](Ref&) {
        return std::make_shared<WebviewAuthCookie>([](WebviewAuthCookie::Domain, QString) -> Task<void> { co_return; });
    }));
    overrides.push_back(wsEndpointProvider.overrideWithValue(fake.wsUrl()));
    // Notifications of a message in the background never reach the session bus of the machine.
    overrides.push_back(desktopNotifierProvider.overrideWithValue(std::make_shared<FreedesktopNotifier>(
        [] { return QDBusConnection(QStringLiteral("no-notification-server")); })));
    // Appended last so that an extra binding wins over an earlier one for the same provider.
    for (ProviderOverride& o : extra) overrides.push_back(std::move(o));
    c->scope = std::make_unique<ProviderContainer>(std::move(overrides));
    ProviderContainer& scope = *c->scope;
    // The callbacks are empty because only the subscriptions matter: they keep these providers
    // active between reads.
    c->keep.push_back(scope.listen(wsConnStateProvider, [](const WsConnState&) {}));
    c->keep.push_back(scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
    c->keep.push_back(scope.listen(sessionManagerProvider, [](const std::shared_ptr<SessionManager>&) {}));

    auto auth = scope.read(authProvider.notifier);
    const AuthCredential credential = AuthCredential::phone(phone);
    runTask(auth->sendCode(credential));
    const std::optional<QString> code = service.lastCode(phone);
    EXPECT_TRUE(code.has_value()) << "the service printed no code";
    runTask(auth->verifyAndSignIn(credential, code.value_or(QString())));
    EXPECT_TRUE(scope.read(authProvider).isAuthenticated);
    c->userId = scope.read(authProvider).user ? scope.read(authProvider).user->id : QString();

    // The session manager can still be null just after sign-in, so wait for it before publishing
    // keys.
    EXPECT_TRUE(spinUntil([&] { return scope.read(sessionManagerProvider) != nullptr; }));
    std::shared_ptr<E2EESecureStorage> storage = scope.read(e2eeSecureStorageProvider);
    PrekeyPublisher publisher(c->api()->httpClient(), *storage, []() -> Task<void> { co_return; });
    EXPECT_GT(runTask(publisher.publish()), 0);
    EXPECT_TRUE(spinUntil([&] { return c->connected(); }));
    clients.push_back(std::move(c));
    return *clients.back();
}

ProviderOverride databaseInFolder(QString root)
{
    return appDatabaseProvider.overrideWith([root](Ref& ref) -> Task<std::shared_ptr<AppDatabase>> {
        const QString userId = ref.watch(appDatabaseUserIdProvider);
        if (userId.isEmpty()) co_return std::shared_ptr<AppDatabase>();
        auto opener = std::make_shared<AppDatabaseOpener>(userId, root);
        // Registered before the open, so a scope disposed while opening still closes the database.
        // The lambda shares ownership of the opener, keeping it alive until then.
        ref.onDispose([opener] { fireAndForget("db.app_database.close", opener->dispose()); });
        co_return co_await opener->open();
    });
}

void runOnPrivateXServer(const char* childFlag, const QString& filter, const QStringList& tools)
{
    // The flag marks the child process. Skipping here stops a child whose filter also matches the
    // launching test from starting another child.
    if (qEnvironmentVariableIsSet(childFlag)) GTEST_SKIP() << "the child runs the window test itself";
    if (const QString absent = XServer::missing(tools); !absent.isEmpty()) GTEST_SKIP() << "needs " << absent.toStdString();
    XServer x;
    ASSERT_TRUE(x.start());
    ASSERT_TRUE(x.startWindowManager());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", x.display());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert(childFlag, "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter, "--gtest_brief=1"});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(testsupport::spinUntil([&] { return child.state() == QProcess::NotRunning; }, 300'000));
    // Both checks are needed: the exit code means something only after a normal exit, and a crash
    // is not one.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

bool onPrivateXServer(const char* childFlag)
{
    return qEnvironmentVariableIsSet(childFlag) && QGuiApplication::platformName() == QLatin1String("xcb");
}
