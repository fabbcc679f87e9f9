/*
 * Runs provider tests against a container built lazily on the first call of scope(), with the
 * secure store, preferences, service config and cookie recorder replaced. Extra overrides are
 * taken in at that moment, so tests fill them before anything that reaches scope(), and that
 * includes auth(), authState() and signIn(). The secure store answers reads on a later event-loop
 * turn, or holds them, so tests can place writes between a read's start and its answer.
 */
#include "tests/app/core/providers/session_fixture.h"

#include "platform/async/completer.h"
#include "tests/support/fake_service/fake_api_config.h"

#include <QTimer>

namespace testsupport {

Task<std::optional<QString>> DeferredReadSecureStore::read(QString key)
{
    // The value is read before the wait, so a write that lands while the read is held does not
    // change its answer. The copy kept in held_ completes the same future this coroutine awaits.
    if (holdRead && holdRead(key)) {
        std::optional<QString> asked = co_await inner.read(key);
        Completer<void> release;
        held_.push_back(release);
        co_await release.future();
        co_return asked;
    }
    Completer<void> turn;
    QTimer::singleShot(0, [turn]() mutable { turn.complete(); });
    co_await turn.future();
    co_return co_await inner.read(std::move(key));
}

void DeferredReadSecureStore::releaseHeldReads()
{
    // Moved out before completing: a reader resumed here may ask again and append to held_, which
    // must not disturb this loop.
    std::vector<Completer<void>> waiting = std::move(held_);
    held_.clear();
    for (Completer<void>& c : waiting) c.complete();
}

SessionFixture::SessionFixture() : prefs(std::make_shared<PreferenceStore>(dir.file("prefs.ini"))) {}

SessionFixture::~SessionFixture()
{
    // Reset in the destructor body, so that work left in the event loop runs while the clock, the
    // fake service and the stores still exist.
    scope_.reset();
    processEvents();
}

ProviderContainer& SessionFixture::scope()
{
    if (scope_) return *scope_;
    std::vector<ProviderOverride> overrides{
        secureStoreProvider.overrideWithValue(secure),
        preferenceStoreProvider.overrideWithValue(prefs),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        webviewAuthCookieProvider.overrideWith([steps = cookieSteps](Ref&) {
            return std::make_shared<WebviewAuthCookie>([steps](WebviewAuthCookie::Domain d, QString token) -> Task<void> {
                steps->push_back({d, token});
                co_return;
            });
        }),
    };
    // Moved from, and done once: an override added after the scope exists has no effect.
    for (ProviderOverride& o : extraOverrides) overrides.push_back(std::move(o));
    scope_ = std::make_unique<ProviderContainer>(std::move(overrides));
    return *scope_;
}

void SessionFixture::storeSession(const QString& access, const QString& refresh, const QString& userId)
{
    runTask(secure->inner.write("access_token", access));
    runTask(secure->inner.write("refresh_token", refresh));
    runTask(secure->inner.write("user_json", QString::fromStdString(userJson(userId).dump())));
}

void SessionFixture::signIn(const QString& userId)
{
    fake.rest("POST", "/auth/sms/verify").reply(FakeResponse::ok(signInResult(userId)));
    fake.rest("PATCH", "/users/me").reply(FakeResponse::ok());
    runTask(auth()->verifyAndSignIn(AuthCredential::phone("+15550100"), "123456"));
    ASSERT_TRUE(authState().isAuthenticated);
}

Json SessionFixture::userJson(const QString& id, const QString& nickname)
{
    return Json{{"id", id.toStdString()},       {"username", "ann"}, {"phone", "+15550100"}, {"email", ""},
                {"avatar_url", "/a/u1.png"},     {"type", "human"},   {"nickname", nickname.toStdString()}};
}

Json SessionFixture::signInResult(const QString& id, const QString& access, const QString& refresh)
{
    return Json{{"user", userJson(id)}, {"access_token", access.toStdString()}, {"refresh_token", refresh.toStdString()}};
}

} // namespace testsupport
