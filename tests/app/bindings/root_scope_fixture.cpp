/*
 * Stages accounts on one fake chat service, each in its own provider scope. The constructor
 * redirects the data folder and answers the shared routes; signIn stores a session, restores it
 * and returns once the account is connected and has a session manager. Only then can publishKeys
 * use the account, or relay send to it. The encryption route tells accounts apart by bearer token,
 * using the accounts list and, during sign-in, signingInE2ee_. Teardown goes backwards: handlers
 * finish, scopes go, databases close, and then the environment and print hook are put back.
 */
#include "tests/app/bindings/root_scope_fixture.h"

#include "app/bindings/key_publication.h"
#include "app/bindings/root_bindings.h"
#include "app/core/crypto/registry/opk_refiller.h"
#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/crypto/registry/prekey_publisher.h"
#include "app/core/db/app_database_provider.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/webview_auth_cookie.h"
#include "app/core/network/hub/ws_notifier.h"
#include "app/core/providers/ws_provider.h"
#include "app/features/desktop/notifications/desktop_message_notification_service.h"
#include "platform/notifications/freedesktop_notifier.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"

using namespace testsupport;

RootScopeFixture::RootScopeFixture()
{
    // The hook and the data folder belong to the whole process, so the earlier values are kept for
    // the destructor. Both are replaced before signIn can build a scope that uses them.
    previousHook_ = setPrintHook([](const std::string&) {});
    previousDataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.file("data").toUtf8());
    // Answers from the account's current preference, so a switch changed during a test shows at
    // once. The token carries the device id: "Bearer tok-d-b1" finds the account on d-b1, so
    // device ids must differ within a test.
    fake.rest("GET", "/users/me/e2ee").handle([this](const RecordedRequest& r) {
        const QByteArray auth = r.headers.value("authorization");
        for (const auto& a : accounts)
            if (auth == "Bearer tok-" + a->deviceId.toUtf8())
                return FakeResponse::ok({{"enabled", a->prefs->getBool("e2ee_beta_enabled").value_or(false)}});
        // An account still signing in answers with the switch it starts with.
        const auto starting = signingInE2ee_.find(auth);
        // A token that belongs to no account gets false.
        return FakeResponse::ok({{"enabled", starting != signingInE2ee_.end() && starting->second}});
    });
    // Echoes the device id it was sent, or an empty one when the body has none.
    fake.rest("POST", "/devices").handle([](const RecordedRequest& r) {
        return FakeResponse::ok({{"device_id", r.json().value("device_id", std::string())}});
    });
}

RootScopeFixture::~RootScopeFixture()
{
    // Frames still being handled finish before their scopes go.
    // A test may have ended an account's scope itself (a restart).
    std::erase_if(accounts, [](const std::unique_ptr<AppAccount>& a) { return !a->scope; });
    // Looks at the hub's count of running handlers and spins the event loop until it is zero,
    // while the scope they use still exists.
    for (auto& a : accounts)
        spinUntil([&] { return a->scope->read(wsProvider.notifier)->handlersRunning() == 0; });
    processEvents();
    // Weak pointers let awaitClosed follow the databases without keeping them open. They are
    // collected before the reset, since afterwards there is no scope to ask.
    std::vector<std::weak_ptr<AppDatabase>> databases;
    for (auto& a : accounts) {
        databases.push_back(openDatabaseOf(*a->scope));
        // The subscriptions came from this scope, so they are dropped before it.
        a->keep.clear();
        a->scope.reset();
    }
    // The temporary folder is a member and goes after this body, so the databases have to be
    // closed by now.
    awaitClosed(databases);
    accounts.clear();
    qputenv("XDG_DATA_HOME", previousDataHome_);
    setPrintHook(previousHook_);
}

// Returns a reference to an account held by pointer, so it stays valid when a later signIn makes
// the list grow. Failed waits are reported with EXPECT and do not stop the sign-in.
AppAccount& RootScopeFixture::signIn(const QString& userId, const QString& deviceId, bool encryption,
                                     std::vector<ProviderOverride> extra)
{
    auto a = std::make_unique<AppAccount>();
    a->userId = userId;
    a->deviceId = deviceId;
    a->prefs = std::make_shared<PreferenceStore>(home.file(deviceId + "-prefs.ini"));
    a->prefs->setString("device_id", deviceId);
    a->prefs->setBool("e2ee_beta_enabled", encryption);
    const QString token = "tok-" + deviceId;
    // The account joins the accounts list only at the end of signIn, but start-up may ask for the
    // switch before that. This entry answers in the meantime.
    signingInE2ee_["Bearer " + token.toUtf8()] = encryption;
    keys.addAccount(token.toUtf8(), userId);
    // The stored tokens and user are what lets restoreAuthLocal below sign in without a login
    // request.
    runTask(a->secure->write("access_token", token));
    runTask(a->secure->write("refresh_token", "r-" + deviceId));
    const Json user{{"id", userId.toStdString()}, {"username", userId.toStdString()}, {"type", "human"}};
    runTask(a->secure->write("user_json", QString::fromStdString(user.dump())));

    std::vector<ProviderOverride> overrides = rootScopeBindings();
    overrides.push_back(secureStoreProvider.overrideWithValue(std::shared_ptr<SecureStore>(a->secure)));
    overrides.push_back(preferenceStoreProvider.overrideWithValue(a->prefs));
    overrides.push_back(apiClientConfigProvider.overrideWithValue(apiConfigFor(fake)));
    overrides.push_back(webviewAuthCookieProvider.overrideWith([](Ref&) {
        return std::make_shared<WebviewAuthCookie>([](WebviewAuthCookie::Domain, QString) -> Task<void> { co_return; });
    }));
    overrides.push_back(wsEndpointProvider.overrideWithValue(fake.wsUrl()));
    // Notifications of a message in the background never reach the session bus of the machine.
    overrides.push_back(desktopNotifierProvider.overrideWithValue(std::make_shared<FreedesktopNotifier>(
        [] { return QDBusConnection(QStringLiteral("no-notification-server")); })));
    // The test's own overrides come last, after the application's bindings and the fixture's.
    for (ProviderOverride& o : extra) overrides.push_back(std::move(o));
    a->scope = std::make_unique<ProviderContainer>(std::move(overrides));
    ProviderContainer& scope = *a->scope;
    // The callbacks are empty on purpose: the subscriptions exist to keep these providers in use
    // until teardown.
    a->keep.push_back(scope.listen(wsConnStateProvider, [](const WsConnState&) {}));
    a->keep.push_back(scope.listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {}));
    a->keep.push_back(scope.listen(sessionManagerProvider, [](const std::shared_ptr<SessionManager>&) {}));
    for (ProviderSubscription& s : keepSignedInServices(scope)) a->keep.push_back(std::move(s));

    // Counted before the session is restored, so that the wait picks this account's connection.
    // With one account already connected, before is 1 and the second connection is awaited.
    const std::size_t before = fake.wsConnections().size();
    EXPECT_TRUE(runTask(scope.read(authProvider.notifier)->restoreAuthLocal()));
    a->ws = fake.waitForWsConnection(before + 1);
    EXPECT_TRUE(a->ws);
    EXPECT_TRUE(spinUntil([&] { return scope.read(wsConnStateProvider).status == WsConnStatus::connected; }));
    // Being connected does not imply that the session manager is there, so it gets a wait of its
    // own.
    EXPECT_TRUE(spinUntil([&] { return scope.read(sessionManagerProvider) != nullptr; }));
    accounts.push_back(std::move(a));
    return *accounts.back();
}

// Ends with the account's keys on the service whichever way they get there: by waiting for the
// start-up's own publication, or by publishing here when it made none.
void RootScopeFixture::publishKeys(AppAccount& account)
{
    ProviderContainer& scope = *account.scope;
    // With encryption on the start-up publishes and then refills by itself: wait for both.
    EXPECT_TRUE(spinUntil([&] {
        // An error also counts as settled, so that a failed start-up publication falls through to
        // publishing by hand.
        const AsyncValue<std::optional<int64_t>> v = scope.read(keyPublicationProvider);
        return !v.isLoading() && (v.hasValue() || v.hasError());
    }));
    const AsyncValue<std::optional<int64_t>> publication = scope.read(keyPublicationProvider);
    const std::optional<int64_t>* started = publication.valueOrNull();
    // Two levels: the pointer is null when the provider has no value, and the optional inside is
    // empty when the start-up published nothing.
    if (started && started->has_value()) {
        // Waiting for the full refill keeps it from still running while the test uses the keys.
        EXPECT_TRUE(spinUntil([&] { return keys.oneTimeCount(account.userId, account.deviceId) >= OpkRefiller::kTarget; }));
        return;
    }
    std::shared_ptr<ApiClient> api = scope.read(apiClientProvider);
    std::shared_ptr<E2EESecureStorage> storage = scope.read(e2eeSecureStorageProvider);
    PrekeyPublisher publisher(api->httpClient(), *storage, []() -> Task<void> { co_return; });
    EXPECT_GT(runTask(publisher.publish()), 0);
}

// The frame is a copy, so the caller's stays unstamped and can be reused. Sequence numbers come
// from one counter for the whole fixture, whichever account receives the frame.
void RootScopeFixture::relay(const AppAccount& from, Json frame, AppAccount& to)
{
    frame["sender"] = {{"id", from.userId.toStdString()}, {"type", from.senderType.toStdString()}};
    frame["origin_device_id"] = from.deviceId.toStdString();
    frame["seq"] = nextSeq_++;
    to.ws->send(frame);
}
