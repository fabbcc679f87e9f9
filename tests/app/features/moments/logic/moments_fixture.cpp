/*
 * Runs a test's provider scope against the fake service and takes it down in a fixed order.
 * Rebuilding and destruction share one sequence: drop the kept subscriptions, destroy the scope,
 * wait for its database to close. The preference store and keyring are held outside the scope, so
 * a session stored by signIn can be restored by restart. Requests made as other people bypass the
 * scope and go through the plain HTTP client.
 */
#include "tests/app/features/moments/logic/moments_fixture.h"

#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/platform_providers.h"
#include "tests/app/core/db/database_close.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/run_task.h"

#include <QRegularExpression>
#include <QUuid>

using testsupport::runTask;

MomentsFixture::MomentsFixture()
{
    // The environment belongs to the whole process, so the old value is kept for the destructor to
    // put back.
    previousDataHome_ = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    previousHook_ = setPrintHook([this](const std::string& line) { printed_ << QString::fromStdString(line); });
    prefs = std::make_shared<PreferenceStore>(home.file("prefs.ini"));
    // A fresh UUID in the name keeps each fixture's entries apart from those of other tests and
    // runs.
    keyring = std::make_shared<KeychainSecureStore>("halvorn-moments-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
    build();
}

MomentsFixture::~MomentsFixture()
{
    keep_.clear();
    // The scope's end closes the database without waiting: the close is waited for here, or its
    // frame outlives the test.
    const std::weak_ptr<AppDatabase> db = scope_ ? testsupport::openDatabaseOf(*scope_) : std::weak_ptr<AppDatabase>();
    scope_.reset();
    testsupport::awaitClosed({db});
    // The hook captures this, so it must be replaced before printed_ is destroyed; doing it after
    // the close still records lines printed while closing.
    setPrintHook(previousHook_);
    qputenv("XDG_DATA_HOME", previousDataHome_);
}

void MomentsFixture::build(std::vector<ProviderOverride> extra)
{
    keep_.clear();
    // Taken while the scope still exists, and weak so that this pointer does not itself hold the
    // database open. The first build has no scope and waits on an empty pointer.
    const std::weak_ptr<AppDatabase> db = scope_ ? testsupport::openDatabaseOf(*scope_) : std::weak_ptr<AppDatabase>();
    scope_.reset();
    testsupport::awaitClosed({db});
    std::vector<ProviderOverride> overrides{
        secureStoreProvider.overrideWithValue(keyring),
        preferenceStoreProvider.overrideWithValue(prefs),
        apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake)),
        sessionDatabaseBinding(),
    };
    for (ProviderOverride& o : extra) overrides.push_back(std::move(o));
    scope_ = std::make_unique<ProviderContainer>(std::move(overrides));
}

void MomentsFixture::signIn(const QString& phone)
{
    std::shared_ptr<AuthNotifier> auth = scope_->read(authProvider.notifier);
    const AuthCredential credential = AuthCredential::phone(phone);
    runTask(auth->sendCode(credential));
    // A failed send is kept in the sign-in state, not thrown: without a code, say why.
    const std::optional<QString> code = service.lastCode(phone);
    // A failed assertion returns from signIn only, before the empty code is dereferenced; the
    // calling test goes on unless it checks for the failure.
    ASSERT_TRUE(code) << "no sign-in code was sent: "
                      << scope_->read(authProvider).error.value_or(QStringLiteral("no error kept")).toStdString()
                      << " (code " << scope_->read(authProvider).errorCode.value_or(0) << "); the service got "
                      << requests("POST", "/auth/sms/send") << " code requests; logged:\n"
                      << printed().filter(QRegularExpression("providers\\.auth|^  err: ")).join("\n").toStdString();
    runTask(auth->verifyAndSignIn(credential, *code));
    ASSERT_TRUE(scope_->read(authProvider).isAuthenticated);
}

void MomentsFixture::signOut()
{
    runTask(scope_->read(authProvider.notifier)->logout(false));
}

void MomentsFixture::restart(std::vector<ProviderOverride> extra)
{
    build(std::move(extra));
    runTask(scope_->read(authProvider.notifier)->restoreAuth());
}

QString MomentsFixture::userId() { return scope_->read(authUserIdProvider); }

QString MomentsFixture::ownToken() { return runTask(keyring->read(auth_keys::accessToken)).value_or(QString()); }

std::pair<QString, QString> MomentsFixture::person(const QString& phone)
{
    call("POST", "/auth/sms/send", QString(), {{"phone", phone.toStdString()}});
    // The send above has to finish first, because this body reads the code it left with the
    // service.
    const Json session =
        call("POST", "/auth/sms/verify", QString(), {{"phone", phone.toStdString()}, {"code", service.lastCode(phone)->toStdString()}});
    return {QString::fromStdString(session["user"]["id"].get<std::string>()),
            QString::fromStdString(session["access_token"].get<std::string>())};
}

Json MomentsFixture::call(const QByteArray& method, const QString& path, const QString& token, const Json& body)
{
    HttpRequestOptions r = HttpRequestOptions::withJson(method, path, body.is_null() ? Json::object() : body);
    // Without a body the request starts as a plain GET and takes its real method below, so a
    // DELETE with no body sends no empty JSON object.
    if (body.is_null()) r = HttpRequestOptions::get(path);
    r.method = method;
    if (!token.isEmpty()) r.headers.set("Authorization", "Bearer " + token.toUtf8());
    // A reply without JSON, or without "data", comes back as null.
    return runTask(http.send(std::move(r))).json().value_or(Json())["data"];
}

void MomentsFixture::watchFeed()
{
    // The empty listener only keeps the feed subscribed. build() clears it, so a test that
    // restarts must call watchFeed again.
    keep_.push_back(scope_->listen(momentFeedProvider, [](const AsyncValue<MomentList>&) {}));
}

QStringList MomentsFixture::feedIds()
{
    QStringList out;
    // The named copy keeps the list alive while the pointer into it is used.
    if (const auto held = feed(); const MomentList* list = held.valueOrNull())
        for (const MomentItem& m : *list) out << m.id;
    return out;
}

const MomentItem* MomentsFixture::inFeed(const QString& momentId)
{
    // The result points into this one slot per thread: the next call overwrites it, so two results
    // cannot be held side by side.
    static thread_local std::optional<MomentItem> last;
    last.reset();
    if (const auto held = feed(); const MomentList* list = held.valueOrNull())
        for (const MomentItem& m : *list)
            if (m.id == momentId) last = m;
    return last ? &*last : nullptr;
}

bool MomentsFixture::settle(const std::function<bool()>& done, int64_t maxVirtualMs)
{
    int64_t moved = 0;
    return testsupport::spinUntil([&] {
        if (done()) return true;
        // Time moves in whole steps, so a limit of 100 advances seven times, to 112 ms; with 0 the
        // clock stays still and only the loop runs.
        if (moved < maxVirtualMs) {
            clock.advance(16);
            moved += 16;
        }
        return done();
    });
}

std::size_t MomentsFixture::requests(const QByteArray& method, const QString& path) const
{
    return fake.requests(method, "/v1" + path).size();
}
